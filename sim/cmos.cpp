#include "sim/cmos.h"

namespace sim {

Cmos::Cmos() : bytes_(DefaultContents()) {}

std::array<uint8_t, 128> Cmos::DefaultContents() {
  std::array<uint8_t, 128> b{};
  b[0x0A] = 0x26;  // divider and rate
  b[0x0B] = 0x02;  // 24-hour mode
  b[0x0D] = 0x80;  // RAM and time valid
  b[0x0E] = 0x00;  // diagnostic status: all good
  b[0x10] = 0x40;  // 1.44 MB floppy A:
  b[0x12] = 0xF0;  // hard disk type from 19h
  b[0x14] = 0x2F;  // equipment: VGA, coprocessor, floppy
  b[0x15] = 0x80;  // base memory 640 KB
  b[0x16] = 0x02;
  b[0x17] = 0x00;  // extended memory 63 MB
  b[0x18] = 0xFC;
  b[0x19] = 0x2F;
  b[0x30] = 0x00;
  b[0x31] = 0xFC;
  b[0x32] = 0x19;  // century
  uint16_t sum = Checksum(b);
  b[0x2E] = static_cast<uint8_t>(sum >> 8);
  b[0x2F] = static_cast<uint8_t>(sum);
  return b;
}

uint16_t Cmos::Checksum(const std::array<uint8_t, 128>& bytes) {
  uint16_t sum = 0;
  for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

uint32_t Cmos::in(uint16_t port, unsigned) {
  if (port == 0x70) return 0xFF;  // the index register is write-only
  return bytes_[index_];
}

void Cmos::out(uint16_t port, uint32_t value, unsigned) {
  uint8_t v = static_cast<uint8_t>(value);
  if (port == 0x70) {
    nmiMasked_ = (v & 0x80) != 0;
    index_ = v & 0x7F;
  } else {
    bytes_[index_] = v;
  }
}

void Cmos::reset() {
  index_ = 0;
  nmiMasked_ = false;
}

}  // namespace sim
