// The physical address space of the simulated PC.
//
//   00000h-9FFFFh   conventional RAM
//   A0000h-B7FFFh   nothing fitted (reads FFh, writes ignored)
//   B8000h-BFFFFh   colour text memory
//   C0000h-EFFFFh   nothing fitted
//   F0000h-FFFFFh   the BIOS segment: shadow RAM, filled at boot from the
//                   top 64 KB of the flash part
//   above 1 MB      reachable only in flat mode (else a MachineFault, status
//                   4); FF000000h and up go through the chipset's flash
//                   decode to the flash part, everything else reads FFh
//
// While the keyboard controller's A20 gate is off, address bit 20 is forced
// to 0, as on the real board.
#ifndef PROMBURN_SIM_MEMORY_MAP_H
#define PROMBURN_SIM_MEMORY_MAP_H

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/device.h"

namespace sim {

struct CpuState;

class MemoryMap {
 public:
  static constexpr uint32_t kLowSize = 0x100000;
  static constexpr uint32_t kFlashWindowBase = 0xFF000000;

  MemoryMap(Clock& clock, const CpuState& cpu, std::function<bool()> a20Enabled);

  uint8_t* low() { return low_.data(); }

  // Either may be null: no part (the window reads FFh), no decode (reads
  // reach the part, writes are blocked).
  void setFlash(FlashPart* part, const FlashDecode* decode) {
    flash_ = part;
    decode_ = decode;
  }

  // One byte cycle at a physical address. Throws MachineFault.
  uint8_t read8(uint32_t address);
  void write8(uint32_t address, uint8_t value);

  // Boot: low memory cleared, the BIOS segment shadowed from the flash.
  void boot();

  uint64_t flashCycles() const { return flashCycles_; }
  uint64_t blockedFlashWrites() const { return blockedWrites_; }
  // 4 KB blocks of the flash that were read through from their first byte to
  // their last in ascending order, every byte FFh, before the part received
  // its first program command: the blank blocks an erase pass passes over.
  uint64_t blankBlocksReadBeforeProgramming() const { return blankBlocks_; }
  void resetCounters() {
    flashCycles_ = 0;
    blockedWrites_ = 0;
    blankBlocks_ = 0;
    blankRunNext_ = 1;  // no run under way (a run's next address is 4 KB-aligned + n)
    blankRunLength_ = 0;
  }

 private:
  uint32_t checkAddress(uint32_t address) const;
  void flashCycle();
  void watchBlankRun(uint32_t address, uint8_t value);

  Clock& clock_;
  const CpuState& cpu_;
  std::function<bool()> a20Enabled_;
  std::vector<uint8_t> low_;
  FlashPart* flash_ = nullptr;
  const FlashDecode* decode_ = nullptr;
  uint64_t flashCycles_ = 0;
  uint64_t blockedWrites_ = 0;
  uint64_t blankBlocks_ = 0;
  uint32_t blankRunNext_ = 1;
  uint32_t blankRunLength_ = 0;
};

}  // namespace sim

#endif
