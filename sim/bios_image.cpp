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
  // count bytes, as count calls of byte() would make them.
  void bytes(uint8_t* out, size_t count);
};

// The byte that Random::byte() makes k + 1 calls after state from.
inline uint8_t SequenceByte(uint32_t from, size_t k) {
  uint32_t z = from + static_cast<uint32_t>(k + 1) * 0x9E3779B9u;
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  return static_cast<uint8_t>((z ^ (z >> 16)) >> 24);
}

// Each byte depends only on its place in the sequence, so sixteen at a
// time are made side by side: vector code, with AVX2's 32-bit multiplies
// where the host has them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void SequenceBytes(uint32_t from, uint8_t* out, size_t count) {
  size_t k = 0;
  for (; count - k >= 16; k += 16) {
    for (uint32_t j = 0; j < 16; ++j) out[k + j] = SequenceByte(from, k + j);
  }
  for (; k < count; ++k) out[k] = SequenceByte(from, k);
}

void Random::bytes(uint8_t* out, size_t count) {
  SequenceBytes(state, out, count);
  state += static_cast<uint32_t>(count) * 0x9E3779B9u;
}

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
    rnd.bytes(image.data() + block, end - block);
  }

  // Top bank: code-like bytes with short erased runs, then the fixed fields.
  for (size_t i = top; i < size;) {
    if (rnd.next() % 16 == 0) {
      i += 16 + rnd.next() % 112;  // an erased run
      continue;
    }
    size_t run = 32 + rnd.next() % 224;
    uint8_t* out = image.data();
    for (size_t k = 0; k < run && i < size; ++k, ++i)
      out[i] = (rnd.next() & 1) ? kCodeBytes[rnd.next() % sizeof kCodeBytes] : rnd.byte();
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

namespace sim {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copies bytes into [0, limit) of an area, dropping what lies past its end.
void PutClipped(uint8_t* area, size_t limit, uint64_t at, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size() && at + i < limit; ++i) area[at + i] = bytes[i];
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> IdentityField(uint32_t versionId, uint8_t spare, const std::string& release) {
  if (release.size() != 3) throw std::invalid_argument("a release is three characters");
  std::vector<uint8_t> out;
  Append32(out, versionId);
  out.push_back(spare);
  for (char c : release) out.push_back(static_cast<uint8_t>(c));
  return out;
}

}  // namespace

void PutFirmwareRecord(uint8_t* bank, const FirmwareRecord& r) {
  std::vector<uint8_t> bytes = Bytes(r.signature);
  if (r.signature == "$KTX") {
    bytes.push_back(static_cast<uint8_t>(r.port));
    bytes.push_back(static_cast<uint8_t>(r.port >> 8));
  } else if (r.signature == "$C7S") {
  } else if (r.signature == "$HTS") {
    bytes.resize(bytes.size() + 13, 0);
  } else if (r.signature == "$ECB") {
    bytes.push_back(r.flags);
    Append32(bytes, r.areaOffset);
    Append32(bytes, r.areaSize);
    bytes.push_back(static_cast<uint8_t>(r.messageAt));
    bytes.push_back(static_cast<uint8_t>(r.messageAt >> 8));
  } else {
    throw std::invalid_argument("unknown firmware record \"" + r.signature +
                                "\" (expected $KTX, $C7S, $HTS or $ECB)");
  }
  if (r.at >= kBankSize)
    throw std::invalid_argument("a firmware record lies inside the 64 KB segment");
  PutClipped(bank, kBankSize, r.at, bytes);
  if (r.signature == "$ECB" && r.message) {
    std::vector<uint8_t> text = Bytes(*r.message);
    text.push_back(0);
    PutClipped(bank, kBankSize, r.messageAt, text);
  }
}

void ApplyImageEdits(std::vector<uint8_t>& image, const ImageEdits& e) {
  if (image.size() < kBankSize) throw std::invalid_argument("the image is smaller than 64 KB");
  uint8_t* bank = image.data() + image.size() - kBankSize;
  auto checkAt = [](uint32_t at, const char* what) {
    if (at >= kBankSize)
      throw std::invalid_argument(std::string(what) + ": a bank offset is below 10000h");
  };
  if (e.sizeCode) bank[kSizeCodeOffset] = *e.sizeCode;
  if (e.typeByte) bank[kTypeByteOffset] = *e.typeByte;
  for (const TagRecord& t : e.tags) {
    checkAt(t.at, "_TG_");
    std::vector<uint8_t> bytes = Bytes("_TG_");
    std::vector<uint8_t> id = IdentityField(t.versionId, t.spare, t.release);
    bytes.insert(bytes.end(), id.begin(), id.end());
    PutClipped(bank, kBankSize, t.at, bytes);
  }
  for (const IdentityBytes& i : e.identities) {
    if (i.fileOffset >= image.size())
      throw std::invalid_argument("identity: the file offset lies past the image");
    PutClipped(image.data(), image.size(), i.fileOffset,
               IdentityField(i.versionId, i.spare, i.release));
  }
  for (const MacRecord& m : e.macs) {
    checkAt(m.at, "$MA");
    if (!m.length && m.code.size() + 4 > 0xFF)
      throw std::invalid_argument(
          "$MA: a code of more than 251 bytes does not fit the length byte");
    std::vector<uint8_t> bytes = Bytes("$MA");
    bytes.push_back(m.length ? *m.length : static_cast<uint8_t>(m.code.size() + 4));
    bytes.insert(bytes.end(), m.code.begin(), m.code.end());
    PutClipped(bank, kBankSize, m.at, bytes);
  }
  for (uint32_t at : e.checksumRecords) {
    checkAt(at, "$BCS");
    std::vector<uint8_t> bytes = Bytes("$BCS");
    Append32(bytes, 0);
    PutClipped(bank, kBankSize, at, bytes);
  }
  for (const FirmwareRecord& f : e.firmware) PutFirmwareRecord(bank, f);
  if (e.fixChecksum) FixBootChecksum(bank, *e.fixChecksum);
}

std::vector<uint8_t> BuildBiosImage(const ImageRecipe& spec) {
  std::vector<uint8_t> image =
      GenerateBiosImage(spec.size, spec.sizeCode, spec.typeByte, spec.seed);
  ApplyImageEdits(image, spec.edits);
  return image;
}

uint32_t ChecksumFieldOffset(const uint8_t* bank) {
  for (uint32_t at = 0; at < 0xFFFC; at += 4)
    if (std::memcmp(bank + at, "$BCS", 4) == 0) return at + 4;
  return kDefaultChecksumField;
}

uint32_t BootBlockSum(const uint8_t* bank, uint32_t bootBlockSize) {
  const uint32_t bytes = bootBlockSize < kBankSize ? bootBlockSize : kBankSize;
  uint32_t sum = 0;
  for (uint32_t at = 0; at + 4 <= bytes; at += 4) sum += Get32(bank + at);
  return sum;
}

uint32_t FixBootChecksum(uint8_t* bank, uint32_t bootBlockSize) {
  const uint32_t field = ChecksumFieldOffset(bank);
  Put32(bank + field, 0);
  const uint32_t value = 0u - BootBlockSum(bank, bootBlockSize);
  Put32(bank + field, value);
  return value;
}

}  // namespace sim
