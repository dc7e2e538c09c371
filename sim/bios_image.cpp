#include "sim/bios_image.h"

#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// splitmix32-style generator: deterministic on every host.
struct Random {
  uint32_t state;
  uint32_t next() {
    state += 0x9E3779B9u;
    uint32_t z = state;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
  }
  uint8_t byte() { return static_cast<uint8_t>(next() >> 24); }
};

// Opcode-like bytes for the code areas.
const uint8_t kCodeBytes[] = {0x8B, 0x89, 0xB8, 0xBB, 0xE8, 0xEB, 0x74, 0x75, 0x50, 0x58,
                              0x53, 0x5B, 0xC3, 0x2E, 0x66, 0x0F, 0xE6, 0xE4, 0xEC, 0xEE,
                              0x33, 0xC0, 0x3C, 0x80, 0xFA, 0xFB, 0x1E, 0x06, 0x07, 0x1F};

// Signatures of firmware and image records; a generated image must not hold
// one by chance.
const char* const kSignatures[] = {"$KTX", "$C7S", "$HTS", "$ECB", "_TG_", "$BCS", "$MA"};

void ScrubSignatures(std::vector<uint8_t>& image) {
  for (const char* sig : kSignatures) {
    size_t n = std::strlen(sig);
    if (image.size() < n) continue;
    // Each place the first byte occurs, in ascending order.
    const size_t last = image.size() - n;
    for (size_t i = 0; i <= last; ++i) {
      const void* hit = std::memchr(&image[i], sig[0], last + 1 - i);
      if (hit == nullptr) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - image.data());
      if (std::memcmp(&image[i], sig, n) == 0) image[i] = 0x90;
    }
  }
}

}  // namespace

std::vector<uint8_t> GenerateBiosImage(size_t size, uint8_t sizeCode, uint8_t typeByte,
                                       uint32_t seed) {
  if (size < 0x10000 || size % 0x10000 != 0)
    throw std::invalid_argument("a BIOS image is a multiple of 64 KB");
  Random rnd{seed * 0x01000193u + static_cast<uint32_t>(size)};
  std::vector<uint8_t> image(size, 0xFF);

  // Lower banks: modules of packed data separated by erased gaps; each 4 KB
  // block is either packed data or erased, with about one in five erased.
  size_t top = size - 0x10000;
  for (size_t block = 0; block < top; block += 0x1000) {
    if (rnd.next() % 5 == 0) continue;
    size_t end = block + 0x1000;
    if (rnd.next() % 3 == 0) end = block + 0x800 + (rnd.next() % 0x800);  // a module ends inside
    for (size_t i = block; i < end; ++i) image[i] = rnd.byte();
  }

  // Top bank: code-like bytes with short erased runs, then the fixed fields.
  for (size_t i = top; i < size;) {
    if (rnd.next() % 16 == 0) {
      i += 16 + rnd.next() % 112;  // an erased run
      continue;
    }
    size_t run = 32 + rnd.next() % 224;
    for (size_t k = 0; k < run && i < size; ++k, ++i)
      image[i] = (rnd.next() & 1) ? kCodeBytes[rnd.next() % sizeof kCodeBytes] : rnd.byte();
  }
  // Reset vector at F000h:FFF0h: JMP FAR F000h:E05Bh, the release date and
  // the model byte.
  const uint8_t resetVector[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
  std::memcpy(&image[top + 0xFFF0], resetVector, sizeof resetVector);
  std::memcpy(&image[top + 0xFFF5], "12/01/26", 8);
  image[top + 0xFFFD] = 0x00;
  image[top + 0xFFFE] = 0xFC;
  image[top + 0xFFFF] = 0x00;

  ScrubSignatures(image);
  image[top + kSizeCodeOffset] = sizeCode;
  image[top + kTypeByteOffset] = typeByte;
  return image;
}

}  // namespace sim
