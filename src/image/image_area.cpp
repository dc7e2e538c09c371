// Reading and writing the image rules' areas.
#include "image/image_area.h"

#include "base/dos_services.h"

namespace {

uint16_t Clip(const ImageArea& area, uint32_t offset, uint16_t count) {
  if (offset >= area.size) return 0;
  const uint32_t room = area.size - offset;
  return count > room ? static_cast<uint16_t>(room) : count;
}

}  // namespace

uint8_t AreaReader::byte(uint32_t offset) {
  if (offset >= area_.size) return 0;
  if (area_.data != nullptr) return area_.data[offset];
  if (offset - windowStart_ >= kWindow) {
    windowStart_ = offset & ~static_cast<uint32_t>(kWindow - 1);
    AreaRead(area_, windowStart_, window_, kWindow);
  }
  return window_[offset - windowStart_];
}

uint32_t AreaReader::word32(uint32_t offset) {
  return static_cast<uint32_t>(byte(offset)) | static_cast<uint32_t>(byte(offset + 1)) << 8 |
         static_cast<uint32_t>(byte(offset + 2)) << 16 |
         static_cast<uint32_t>(byte(offset + 3)) << 24;
}

uint16_t AreaRead(const ImageArea& area, uint32_t offset, uint8_t* out, uint16_t count) {
  count = Clip(area, offset, count);
  if (count == 0) return 0;
  if (area.data != nullptr) {
    for (uint16_t i = 0; i < count; ++i) out[i] = area.data[offset + i];
  } else {
    dos::CopyFromSegment(out, area.segment, static_cast<uint16_t>(offset), count);
  }
  return count;
}

uint16_t AreaWrite(const ImageArea& area, uint32_t offset, const uint8_t* bytes, uint16_t count) {
  count = Clip(area, offset, count);
  if (count == 0) return 0;
  if (area.data != nullptr) {
    for (uint16_t i = 0; i < count; ++i) area.data[offset + i] = bytes[i];
  } else {
    dos::CopyToSegment(area.segment, static_cast<uint16_t>(offset), bytes, count);
  }
  return count;
}

void AreaWrite32(const ImageArea& area, uint32_t offset, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  AreaWrite(area, offset, bytes, 4);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
