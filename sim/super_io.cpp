#include "sim/super_io.h"

namespace sim {

namespace {

constexpr uint8_t kKey[4] = {0x87, 0x01, 0x55, 0x55};

// Registers software may write; the rest are read-only (chip id, version).
bool writable(uint8_t r) { return r == 0x07 || r == 0x23 || r == 0x24 || r >= 0x30; }

}  // namespace

void SuperIo::reset() {
  keyMatched_ = 0;
  index_ = 0;
  for (auto& r : regs_) r = 0;
  regs_[0x20] = 0x87;
  regs_[0x21] = 0x05;
  regs_[0x22] = 0x01;
}

uint32_t SuperIo::in(uint16_t port, unsigned width) {
  // A wide access is split into byte cycles at rising ports, as the LPC
  // host does.
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint16_t p = static_cast<uint16_t>(port + i);
    uint8_t byte = claims(p) ? inByte(p) : 0xFF;
    value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  return value;
}

void SuperIo::out(uint16_t port, uint32_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) {
    uint16_t p = static_cast<uint16_t>(port + i);
    if (claims(p)) outByte(p, static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint8_t SuperIo::inByte(uint16_t port) {
  if (!configMode()) return 0xFF;
  return port == kIndexPort ? index_ : regs_[index_];
}

void SuperIo::outByte(uint16_t port, uint8_t value) {
  if (!configMode()) {
    if (port != kIndexPort) return;
    if (value == kKey[keyMatched_])
      ++keyMatched_;
    else
      keyMatched_ = value == kKey[0] ? 1 : 0;
    return;
  }
  if (port == kIndexPort) {
    index_ = value;
    return;
  }
  if (index_ == 0x02) {
    // Configuration control is write-only: bit 1 leaves configuration mode,
    // bit 0 (reset the logical devices) has nothing to act on here.
    if (value & 0x02) keyMatched_ = 0;
    return;
  }
  if (writable(index_)) regs_[index_] = value;
}

}  // namespace sim
