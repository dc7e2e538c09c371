#include "sim/memory_map.h"

#include <cstdio>

#include "sim/machine.h"

namespace sim {

MemoryMap::MemoryMap(Clock& clock, const CpuState& cpu)
    : clock_(clock), flat_(cpu.flat), low_(kLowSize, 0) {}

void MemoryMap::setFlash(FlashPart* part, const FlashDecode* decode) {
  flash_ = part;
  decode_ = decode;
  cycleNs_ = decode != nullptr ? decode->cycleNs() : kIsaMemCycleNs;
  invalidateDecode();
}

void MemoryMap::AboveOneMegabyte(uint32_t address) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "physical access above 1 MB before flat mode: %08x",
                static_cast<unsigned>(address));
  throw MachineFault{4, buf};
}

uint8_t MemoryMap::lookUpPage(uint32_t a) const {
  if (decode_ == nullptr) return kPageKnown | kPageRead;
  const FlashDecode::PageDecode answer = decode_->pageDecode(a & ~((1u << FlashDecode::kPageBits) - 1));
  uint8_t flags = kPageKnown;
  if (answer.read) flags |= kPageRead;
  if (answer.writes == FlashDecode::PageWrites::kPassed) flags |= kPageWritePassed;
  if (answer.writes == FlashDecode::PageWrites::kAskEach) flags |= kPageWriteAsk;
  return flags;
}

void MemoryMap::flashWrite(uint32_t a, uint8_t value) {
  flashCycle();
  if (flash_ == nullptr) return;
  const uint8_t flags = page(a);
  if ((flags & kPageWritePassed) || ((flags & kPageWriteAsk) && decode_->writeEnabled(a))) {
    flash_->write(a, value);
  } else {
    ++blockedWrites_;
  }
}

void MemoryMap::boot() {
  invalidateDecode();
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
