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
//
// The chipset's decode answers are kept per 4 KB page of the flash window
// and looked up again after invalidateDecode(); the machine calls it, and
// sets the A20 gate again, after every SMI, boot and cycle of a port device
// that may change them (PortDevice::changesMemoryMap): those are the only
// ways the program can change a decode range, a write gate or the gate. Whoever changes a device
// behind the map's back (a test poking a register directly) calls it too.
#ifndef PROMBURN_SIM_MEMORY_MAP_H
#define PROMBURN_SIM_MEMORY_MAP_H

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

struct CpuState;

class MemoryMap {
 public:
  static constexpr uint32_t kLowSize = 0x100000;
  static constexpr uint32_t kFlashWindowBase = 0xFF000000;

  // Something that sees the bytes the flash part returns to reads through
  // the window, for as long as it is set (for the run's report). Of a busy
  // part's status polls at one address it sees the first answer only (the
  // rest take busyPollRead's shortcut): a busy part never answers FFh, and
  // a watcher must draw nothing more from the answers that follow.
  class FlashReadWatch {
   public:
    // Returns false when it has seen all it needs: the map drops it.
    virtual bool flashRead(uint32_t address, uint8_t value) = 0;

   protected:
    ~FlashReadWatch() = default;
  };

  MemoryMap(Clock& clock, const CpuState& cpu);

  uint8_t* low() { return low_.data(); }

  // Either may be null: no part (the window reads FFh), no decode (reads
  // reach the part, writes are blocked).
  void setFlash(FlashPart* part, const FlashDecode* decode);
  // The A20 gate of the keyboard controller.
  void setA20(bool enabled) {
    const uint32_t mask = enabled ? 0xFFFFFFFFu : ~0x00100000u;
    if (mask != a20Mask_) forgetPoll();
    a20Mask_ = mask;
  }
  // Forgets the decode answers kept per page.
  void invalidateDecode();
  // null: nothing watches.
  void watchFlashReads(FlashReadWatch* watch) {
    forgetPoll();
    watch_ = watch;
  }

  // One byte cycle at a physical address. Throws MachineFault.
  uint8_t read8(uint32_t address);
  void write8(uint32_t address, uint8_t value);

  // The common flash cycles, for the machine's fast path: a cycle at an
  // address in the window whose page passes it to the part, with the flash
  // cycles still below the limit once it is made. Then the cycle is made,
  // address becomes the physical address, and the caller finishes the
  // cycle with flash()->read(address) and showRead(address, value), or
  // with forgetPoll() and flash()->write(address, value), as read8 or
  // write8 would (a write that FlashPart::ignoresBusyWrite may be left
  // out, poll and all); else
  // nothing is done and the result is false. A read throws MachineFault as
  // read8 does; a write before flat mode is left to write8 (whose caller
  // traces it before the fault).
  bool plainFlashRead(uint32_t& address);
  bool plainFlashWrite(uint32_t& address);
  FlashPart* flash() const { return flash_; }
  // The watcher's part of a read of the part (physical address).
  void showRead(uint32_t address, uint8_t value) {
    if (watch_ != nullptr && !watch_->flashRead(address, value)) watchFlashReads(nullptr);
  }
  // The shortest way, for the status polls that make most of a flash: a
  // read at the address of the last poll that plainFlashRead's caller saw
  // answered (keepPoll), while nothing that could change its way through
  // the map has happened since (forgetPoll), with the flash cycles below
  // the limit and the part still busy (FlashPart::busyPollAnswer). Then the
  // cycle is made, value is the answer and the result is true, as read8
  // would do it; else nothing is done and the result is false. Never
  // throws.
  bool busyPollRead(uint32_t address, uint8_t& value);
  // How many status polls at address in a row (a write there, portCycles
  // quiet port cycles and a read there), at most `most`, would each read
  // the part's busy status (its ready bit clear) through a page that reads
  // the flash, within the budget, whichever way the map makes the cycles.
  // Each takes two flash cycles and lowers the limit by its port cycles;
  // the next cycle must still be below the limit. Changes nothing.
  uint64_t busyStatusPolls(uint32_t address, unsigned portCycles, uint64_t most) const {
    uint32_t a;
    if (!flashPageAhead(address, &a)) return 0;
    return pollsBefore(flash_->showsBusyStatusUntil(a), 2 * cycleNs_ + portCycles * kIsaIoCycleNs,
                       2 + portCycles, 1, most);
  }
  // polls more of the status poll that busyPollRead answers at address,
  // the map's part of them made at once when busyStatusPolls allows them
  // all and the page passes the writes to a part that ignores them while
  // busy: the flash cycles and their time, the limit lowered for the port
  // cycles (which the caller makes). false, with nothing done, otherwise.
  bool keptStatusPolls(uint32_t address, unsigned portCycles, uint64_t polls) {
    if (address != pollAddress_ || busyStatusPolls(address, portCycles, polls) != polls)
      return false;
    const uint32_t a = address & a20Mask_;
    if (!(pages_[PageIndex(a)] & kPageWritePassed) || !flash_->ignoresBusyWrite(a, clock_.now()))
      return false;
    clock_.advance(2 * polls * cycleNs_);
    flashCycles_ += 2 * polls;
    flashCycleLimit_ -= static_cast<int64_t>(portCycles * polls);
    return true;
  }
  // How many toggle-bit polls at address, two byte reads each and at most
  // `most`, would each read the busy part's toggling status in turn
  // through a page that reads the flash (by busyPollRead or the full path)
  // within the limit: none of them settles. Changes nothing.
  uint64_t busyTogglePolls(uint32_t address, uint64_t most) const {
    uint32_t a;
    if (!flashPageAhead(address, &a)) return 0;
    return pollsBefore(flash_->togglesUntil(a), 2 * cycleNs_, 2, 0, most);
  }
  // polls more of the poll that busyPollRead answers at address, made at
  // once when busyTogglePolls allows them all: their cycles and time, the
  // part's toggle bit left as it was (it flips on each of the even number
  // of reads). false, with nothing done, otherwise. Never throws.
  bool keptPolls(uint32_t address, uint64_t polls) {
    if (address != pollAddress_ || busyTogglePolls(address, polls) != polls) return false;
    clock_.advance(2 * polls * cycleNs_);
    flashCycles_ += 2 * polls;
    return true;
  }
  // After plainFlashRead(address) made a cycle that the part answered with
  // FlashPart::busyPollRead, and the watcher saw it (address as it was
  // given). Such a cycle was in flat mode.
  void keepPoll(uint32_t address) { pollAddress_ = address; }
  // Ends busyPollRead's shortcut until the next keepPoll. The map itself
  // calls it on every decode change, A20 change, watcher change, flash
  // write and boot; the machine when a new run ends flat mode, and on a
  // write of the fast path that the part does not ignore.
  void forgetPoll() { pollAddress_ = kNoPoll; }
  // The flash cycles a run may make (the machine's budget less its port
  // cycles); the shortcuts stop at it and leave the rest to the full path.
  void setFlashCycleLimit(int64_t limit) { flashCycleLimit_ = limit; }
  int64_t flashCycleLimit() const { return flashCycleLimit_; }
  // A port cycle that keeps the run within its budget: the limit one lower,
  // true; false, with nothing done, for the cycle that would go past it.
  bool takePortCycle() {
    if (!belowCycleLimit()) return false;
    --flashCycleLimit_;
    return true;
  }

  // Boot: low memory cleared, the BIOS segment shadowed from the flash.
  void boot();

  uint64_t flashCycles() const { return flashCycles_; }
  uint64_t blockedFlashWrites() const { return blockedWrites_; }
  void resetCounters() {
    flashCycles_ = 0;
    blockedWrites_ = 0;
  }

 private:
  static constexpr uint32_t kPages = (0u - kFlashWindowBase) >> FlashDecode::kPageBits;
  // A page's flags; 0 until its answer is asked. A read reaches the part
  // only on a kPageRead page, a write always on a kPageWritePassed page;
  // neither is set without a part.
  enum : uint8_t {
    kPageKnown = 0x01,
    kPageRead = 0x02,
    kPageWritePassed = 0x04,
    kPageWriteAsk = 0x08,
  };

  static bool Fitted(uint32_t a) {
    return a < 0xA0000 || (a >= 0xB8000 && a < 0xC0000) || a >= 0xF0000;
  }
  // Address bit 20 as the gate leaves it; above 1 MB only in flat mode.
  // For the checks ahead of a poll: a flash part, and address (in flat
  // mode, as *a after the A20 mask) in a page that reads it.
  bool flashPageAhead(uint32_t address, uint32_t* a) const {
    if (flash_ == nullptr || address < kFlashWindowBase || !flat_) return false;
    *a = address & a20Mask_;
    return (pages_[PageIndex(*a)] & kPageRead) != 0;
  }
  // How many polls in a row, at most most, end before until (the last
  // poll's last cycle too; until 0: none), pollNs each, when each takes
  // pollCycles of the room below the limit and spare cycles must be left.
  uint64_t pollsBefore(uint64_t until, uint64_t pollNs, uint64_t pollCycles, int64_t spare,
                       uint64_t most) const {
    const uint64_t now = clock_.now();
    const int64_t room = flashCycleLimit_ - static_cast<int64_t>(flashCycles_) - spare;
    if (until <= now || room < static_cast<int64_t>(pollCycles)) return 0;
    const uint64_t polls = pollNs != 0 ? (until - now - 1) / pollNs : most;
    return std::min({polls, static_cast<uint64_t>(room) / pollCycles, most});
  }
  uint32_t checkAddress(uint32_t address) const {
    if (address >= kLowSize && !flat_) AboveOneMegabyte(address);
    return address & a20Mask_;
  }
  [[noreturn]] static void AboveOneMegabyte(uint32_t address);
  // Whether a shortcut may make one more flash cycle.
  bool belowCycleLimit() const { return static_cast<int64_t>(flashCycles_) < flashCycleLimit_; }
  uint8_t flashRead(uint32_t a);
  void flashWrite(uint32_t a, uint8_t value);
  void flashCycle() {
    clock_.advance(cycleNs_);
    ++flashCycles_;
  }
  static uint32_t PageIndex(uint32_t a) { return (a - kFlashWindowBase) >> FlashDecode::kPageBits; }
  uint8_t page(uint32_t a) {
    const uint8_t flags = pages_[PageIndex(a)];
    return flags != 0 ? flags : keepPage(PageIndex(a));
  }
  uint8_t keepPage(uint32_t index);

  Clock& clock_;
  const bool& flat_;  // CpuState::flat
  std::vector<uint8_t> low_;
  FlashPart* flash_ = nullptr;
  const FlashDecode* decode_ = nullptr;
  uint64_t cycleNs_ = kIsaMemCycleNs;
  uint32_t a20Mask_ = ~0x00100000u;
  FlashReadWatch* watch_ = nullptr;
  std::array<uint8_t, kPages> pages_{};  // 0: not asked yet
  // The pages whose answers are kept, so that forgetting them is cheap (a
  // run touches a few pages between two decode changes); past kListed the
  // whole table is cleared.
  static constexpr unsigned kListed = 32;
  std::array<uint16_t, kListed> kept_{};
  unsigned keptCount_ = 0;
  // The poll busyPollRead may answer (keepPoll); kNoPoll: none.
  static constexpr uint64_t kNoPoll = uint64_t{1} << 32;
  uint64_t pollAddress_ = kNoPoll;
  uint64_t flashCycles_ = 0;
  int64_t flashCycleLimit_ = INT64_MAX;
  uint64_t blockedWrites_ = 0;
};

inline uint8_t MemoryMap::read8(uint32_t address) {
  const uint32_t a = checkAddress(address);
  if (a >= kFlashWindowBase) return flashRead(a);
  if (a < kLowSize) return Fitted(a) ? low_[a] : 0xFF;
  return 0xFF;
}

inline uint8_t MemoryMap::flashRead(uint32_t a) {
  flashCycle();
  if (!(pages_[PageIndex(a)] & kPageRead) && !(keepPage(PageIndex(a)) & kPageRead)) return 0xFF;
  const uint8_t value = flash_->read(a);
  showRead(a, value);
  return value;
}

// Clearing bit 20 leaves an address of the window in the window, so the
// window is told before the gate is applied. The page flags imply a part.
inline bool MemoryMap::plainFlashRead(uint32_t& address) {
  if (address < kFlashWindowBase) return false;
  const uint32_t a = checkAddress(address);
  if (!(pages_[PageIndex(a)] & kPageRead) || !belowCycleLimit()) return false;
  flashCycle();
  address = a;
  return true;
}

inline bool MemoryMap::busyPollRead(uint32_t address, uint8_t& value) {
  // (Locals, so that the answer's byte store need not make them be read again.)
  Clock& clock = clock_;
  const uint64_t ns = cycleNs_;
  if (address != pollAddress_ || !belowCycleLimit() ||
      !flash_->busyPollAnswer(clock.now() + ns, value))
    return false;
  clock.advance(ns);
  ++flashCycles_;
  return true;
}

inline bool MemoryMap::plainFlashWrite(uint32_t& address) {
  if (address < kFlashWindowBase || !flat_) return false;
  const uint32_t a = address & a20Mask_;
  if (!(pages_[PageIndex(a)] & kPageWritePassed) || !belowCycleLimit()) return false;
  flashCycle();
  address = a;
  return true;
}

inline void MemoryMap::write8(uint32_t address, uint8_t value) {
  const uint32_t a = checkAddress(address);
  if (a >= kFlashWindowBase) {
    flashWrite(a, value);
  } else if (a < kLowSize && Fitted(a)) {
    low_[a] = value;
  }
}

}  // namespace sim

#endif
