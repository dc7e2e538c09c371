// What the fuzz targets share: a reader over the fuzzer's bytes, a check that
// stops the fuzzer with a message, and BIOS-segment placements.
//
// Inputs are read front to back in a fixed layout (each target's comment
// gives it), so that a seed can be written by hand; a read past the end
// gives zeros.
#ifndef PROMBURN_FUZZ_FUZZ_INPUT_H
#define PROMBURN_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t le16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  uint32_t le32() {
    const uint32_t low = le16();
    return low | static_cast<uint32_t>(le16()) << 16;
  }
  // Up to count bytes (fewer at the end of the input).
  std::vector<uint8_t> bytes(size_t count) {
    if (count > left()) count = left();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + count);
    at_ += count;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A property the target checks failed: the fuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool holds, const std::string& what) {
  if (!holds) Fail(what);
}

// With PROMBURN_FUZZ_SHOW set in the environment, a target that runs the
// program shows how each run ended, to look into an input by hand.
inline void Show(const std::string& console, int status, const std::string& error) {
  static const bool show = std::getenv("PROMBURN_FUZZ_SHOW") != nullptr;
  if (!show) return;
  std::fprintf(stderr, "--- status %d %s\n", status, error.c_str());
  for (char c : console) std::fputc(c == '\r' ? '\n' : c, stderr);
  std::fputc('\n', stderr);
}

// Placements in a 64 KB BIOS segment: a count byte (at most kMaxPlacements
// are read), then for each an offset (16 bits), a length byte and that many
// bytes. Offsets wrap round within the segment.
constexpr unsigned kMaxPlacements = 8;

inline void PlaceInSegment(Input& in, uint8_t* segment) {
  unsigned count = in.byte();
  if (count > kMaxPlacements) count = kMaxPlacements;
  for (unsigned i = 0; i < count; ++i) {
    uint16_t offset = in.le16();
    const std::vector<uint8_t> bytes = in.bytes(in.byte());
    for (uint8_t b : bytes) segment[offset++] = b;
  }
}

}  // namespace fuzz

#endif
