#include "sim/index_port.h"

namespace sim {

void IndexPort::reset() {
  indexValid_ = false;
  index_ = 0;
  for (auto& r : regs_) r = 0;
  regs_[kFlashControl] = kWriteProtect;
}

uint32_t IndexPort::in(uint16_t port, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint16_t p = static_cast<uint16_t>(port + i);
    uint8_t byte = 0xFF;
    if (p == kDataPort && indexValid_) {
      byte = regs_[index_];
      if (indexPerAccess_) indexValid_ = false;
    }
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void IndexPort::out(uint16_t port, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    uint16_t p = static_cast<uint16_t>(port + i);
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (p == kIndexPort) {
      index_ = byte;
      indexValid_ = true;
    } else if (p == kDataPort && indexValid_) {
      regs_[index_] = byte;
      if (indexPerAccess_) indexValid_ = false;
    }
  }
}

}  // namespace sim
