#include "sim/memory_map.h"

#include <cstdio>
#include <cstring>

#include "sim/exit_status.h"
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
  throw MachineFault{kExitForbiddenAccess, buf};
}

void MemoryMap::invalidateDecode() {
  forgetPoll();
  if (keptCount_ > kListed) {
    pages_.fill(0);
  } else {
    for (unsigned i = 0; i < keptCount_; ++i) pages_[kept_[i]] = 0;
  }
  keptCount_ = 0;
}

uint8_t MemoryMap::keepPage(uint32_t index) {
  if (pages_[index] != 0) return pages_[index];  // kept, but not readable
  uint8_t flags = kPageKnown;
  if (flash_ == nullptr) {
    // No part: nothing to read; writes end before they are counted.
  } else if (decode_ == nullptr) {
    flags |= kPageRead;
  } else {
    const FlashDecode::PageDecode answer =
        decode_->pageDecode(kFlashWindowBase + (index << FlashDecode::kPageBits));
    if (answer.read) flags |= kPageRead;
    if (answer.writes == FlashDecode::PageWrites::kPassed) flags |= kPageWritePassed;
    if (answer.writes == FlashDecode::PageWrites::kAskEach) flags |= kPageWriteAsk;
  }
  pages_[index] = flags;
  if (keptCount_ < kListed) kept_[keptCount_] = static_cast<uint16_t>(index);
  if (keptCount_ <= kListed) ++keptCount_;
  return flags;
}

void MemoryMap::flashWrite(uint32_t a, uint8_t value) {
  flashCycle();
  forgetPoll();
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
  uint8_t* low = low_.data();
  std::memset(low, 0, 0xF0000);
  if (flash_ == nullptr) {
    std::memset(low + 0xF0000, 0xFF, 0x10000);
    return;
  }
  const std::vector<uint8_t>& cells = flash_->cells();
  // A part smaller than 64 KB appears repeated, as its address lines see it.
  const size_t n = cells.size();
  if (n >= 0x10000) {
    std::memcpy(low + 0xF0000, cells.data() + n - 0x10000, 0x10000);
    return;
  }
  for (uint32_t i = 0; i < 0x10000; ++i) low[0xF0000 + i] = cells[i % n];
}

}  // namespace sim
