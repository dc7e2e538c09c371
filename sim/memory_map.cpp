#include "sim/memory_map.h"

#include <cstdio>

#include "sim/machine.h"

namespace sim {

MemoryMap::MemoryMap(Clock& clock, const CpuState& cpu, std::function<bool()> a20Enabled)
    : clock_(clock), cpu_(cpu), a20Enabled_(std::move(a20Enabled)), low_(kLowSize, 0) {}

uint32_t MemoryMap::checkAddress(uint32_t address) const {
  if (address >= kLowSize && !cpu_.flat) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "physical access above 1 MB before flat mode: %08x",
                  static_cast<unsigned>(address));
    throw MachineFault{4, buf};
  }
  if (!a20Enabled_()) address &= ~0x00100000u;
  return address;
}

void MemoryMap::flashCycle() {
  clock_.advance(decode_ != nullptr ? decode_->cycleNs() : kIsaMemCycleNs);
  ++flashCycles_;
}

static bool Fitted(uint32_t a) {
  return a < 0xA0000 || (a >= 0xB8000 && a < 0xC0000) || a >= 0xF0000;
}

uint8_t MemoryMap::read8(uint32_t address) {
  uint32_t a = checkAddress(address);
  if (a < kLowSize) return Fitted(a) ? low_[a] : 0xFF;
  if (a < kFlashWindowBase) return 0xFF;
  flashCycle();
  if (flash_ == nullptr) return 0xFF;
  if (decode_ != nullptr && !decode_->readDecoded(a)) return 0xFF;
  const uint8_t value = flash_->read(a);
  watchBlankRun(a, value);
  return value;
}

void MemoryMap::watchBlankRun(uint32_t a, uint8_t value) {
  if (flash_->programCommands() != 0) return;
  if (value != 0xFF) {
    blankRunLength_ = 0;
    blankRunNext_ = 1;
    return;
  }
  if ((a & 0xFFF) == 0) {
    blankRunLength_ = 0;
  } else if (a != blankRunNext_) {
    blankRunNext_ = 1;
    return;
  }
  blankRunNext_ = a + 1;
  if (++blankRunLength_ == 0x1000) {
    ++blankBlocks_;
    blankRunNext_ = 1;
  }
}

void MemoryMap::write8(uint32_t address, uint8_t value) {
  uint32_t a = checkAddress(address);
  if (a < kLowSize) {
    if (Fitted(a)) low_[a] = value;
    return;
  }
  if (a < kFlashWindowBase) return;
  flashCycle();
  if (flash_ == nullptr) return;
  if (decode_ == nullptr || !decode_->writeEnabled(a)) {
    ++blockedWrites_;
    return;
  }
  flash_->write(a, value);
}

void MemoryMap::boot() {
  for (uint32_t i = 0; i < 0xF0000; ++i) low_[i] = 0;
  if (flash_ == nullptr) {
    for (uint32_t i = 0; i < 0x10000; ++i) low_[0xF0000 + i] = 0xFF;
    return;
  }
  std::vector<uint8_t>& cells = flash_->cells();
  // A part smaller than 64 KB appears repeated, as its address lines see it.
  size_t n = cells.size();
  for (uint32_t i = 0; i < 0x10000; ++i)
    low_[0xF0000 + i] = n >= 0x10000 ? cells[n - 0x10000 + i] : cells[i % n];
}

}  // namespace sim
