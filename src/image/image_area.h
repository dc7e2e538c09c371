// The areas the image rules search and change: a 64 KB bank in the
// RomImageBuffer (a DOS memory block, reached through the segment copies)
// or bytes in the program's own data (the 8 KB blocks of the verify).
#ifndef PROMBURN_IMAGE_IMAGE_AREA_H
#define PROMBURN_IMAGE_IMAGE_AREA_H

#include <stdint.h>

const uint32_t kBankSize = 0x10000;
const uint16_t kBankParagraphs = kBankSize / 16;
const uint16_t kHalfBankSize = 0x8000;  // one file read into a bank

struct ImageArea {
  uint8_t* data;     // bytes in the program's data; null: the DOS block
  uint16_t segment;  // the DOS block at segment:0 when data is null
  uint32_t size;     // bytes, at most kBankSize
};

inline ImageArea BankArea(uint16_t segment) { return ImageArea{nullptr, segment, kBankSize}; }

// Where the 4 KB block at distance d (from the top of the image, which ends
// at a bank's end) lies in its 64 KB bank.
inline uint16_t BankOffset(uint32_t distance) {
  return static_cast<uint16_t>((kBankSize - distance % kBankSize) % kBankSize);
}
inline ImageArea DataArea(uint8_t* data, uint32_t size) { return ImageArea{data, 0, size}; }

// Reads an area front to back through a small window, so that a search of
// a whole bank costs one segment copy per window rather than one per byte.
class AreaReader {
 public:
  explicit AreaReader(const ImageArea& area) : area_(area) {}
  // The byte at offset; offsets at or past the area's end read as 0.
  uint8_t byte(uint32_t offset);
  uint32_t word32(uint32_t offset);  // little-endian, four bytes from offset

 private:
  static const uint16_t kWindow = 256;
  ImageArea area_;
  uint8_t window_[kWindow];
  uint32_t windowStart_ = 0x80000000;  // no window loaded: far from every offset
};

// Copies bytes between an area and the program's data. Both are clipped
// to the area: only the bytes from offset up to the area's end move, and
// the number moved is returned.
uint16_t AreaRead(const ImageArea& area, uint32_t offset, uint8_t* out, uint16_t count);
uint16_t AreaWrite(const ImageArea& area, uint32_t offset, const uint8_t* bytes, uint16_t count);
void AreaWrite32(const ImageArea& area, uint32_t offset, uint32_t value);

// Whether count bytes at a and b are the same.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint16_t count);

#endif
