// What every simulated flash part shares: its cells, its row of datasheet
// facts, busy time on the machine's clock, the faults a profile injected and
// the counters for --report. The command machines live in flash_jedec,
// flash_fwh, flash_sdp and flash_page.
#ifndef PROMBURN_SIM_FLASH_MODEL_H
#define PROMBURN_SIM_FLASH_MODEL_H

#include <cstdint>
#include <vector>

#include "sim/device.h"
#include "sim/flash_catalogue.h"

namespace sim {

// Misbehaviour a board profile can ask of its part ("flash": {"faults": ...}).
struct FlashFaults {
  bool eraseHangs = false;   // every erase stays busy for ever and changes nothing
  bool toggleStuck = false;  // after any program or erase the part never reports ready again
  int64_t stuckByte = -1;    // part offset whose cell never programs (or -1)
  bool lockStuck = false;    // lock registers stay locked whatever is written
  // Firmware hub: the status reports an error after every erase or program
  // (or Vpp low for both), and the cells stay unchanged.
  enum class StatusError { kNone, kErase, kProgram, kVppLow };
  StatusError statusError = StatusError::kNone;
  int64_t readBackWrongAt = -1;  // part offset that reads back with bit 0 inverted (or -1)
};

class FlashModel : public FlashPart {
 public:
  FlashModel(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults);

  std::vector<uint8_t>& cells() override { return cells_; }
  uint64_t eraseCommands() const override { return eraseCommands_; }
  uint64_t programCommands() const override { return programCommands_; }
  uint64_t busyNs() const override { return busyNs_; }
  void resetCounters() override {
    eraseCommands_ = 0;
    programCommands_ = 0;
    busyNs_ = 0;
  }

  const FlashPartInfo& info() const { return info_; }
  const FlashFaults& faults() const { return faults_; }
  // Whether an operation the part started is still running.
  bool busy() const { return clock_.now() < busyUntil_; }

  // In-system access by the board's firmware flash service, which drives the
  // part from SMM with its own routines and waits for each operation. The
  // service erases exactly the range asked for (on a part whose erase unit is
  // larger it keeps the rest of the unit and writes it back), programs the
  // data (old AND new; a page-write part replaces each page, as its page
  // write does) and reads the array. The part's faults apply: a hung erase
  // or a part that never reports ready again fails the operation, a stuck
  // byte keeps its cell, stuck locks leave the cells alone (a firmware hub
  // reports the error, other parts stay silent), a firmware hub's status
  // error fails it unchanged, a wrong read-back bit shows in reads.
  // offset and length lie inside the part. *ns is the time the operation
  // took (the caller advances the clock); false: the part reported a failure
  // or never became ready.
  bool serviceErase(uint32_t offset, uint32_t length, uint64_t* ns);
  bool serviceProgram(uint32_t offset, const uint8_t* data, uint32_t length, uint64_t* ns);
  uint8_t serviceRead(uint32_t offset);

 protected:
  uint32_t offsetOf(uint32_t address) const { return address & sizeMask_; }
  // The address lies in the part's register space (lock registers).
  bool inRegisterSpace(uint32_t address) const {
    return registerSelect_ != 0 && (address & registerSelect_) == 0;
  }
  // An array read in read mode, with the read-back fault applied.
  uint8_t arrayRead(uint32_t offset) const;
  // Programming can only clear bits; the stuck-byte fault keeps the cell.
  void programCell(uint32_t offset, uint8_t value);
  void eraseRange(uint32_t offset, uint32_t length);
  // Starts an internal operation of ns. erase marks an erase for the faults.
  // Returns false when the erase-hang fault swallowed it (nothing may change).
  // start is when the operation began (now, unless the part started it by
  // itself earlier, as a page write does when its load window closes).
  bool startBusy(uint64_t ns, bool erase);
  bool startBusyAt(uint64_t start, uint64_t ns, bool erase);
  // The byte a read returns while busy: DQ6 toggles on every read and DQ7 is
  // the complement of the data being programmed (0 while erasing).
  uint8_t toggleStatus() {
    toggle_ ^= 0x40;
    return static_cast<uint8_t>(busyDq7_ | toggle_);
  }
  void setProgramData(uint8_t value) {
    busyData_ = value;
    busyErase_ = false;
    updateDq7();
  }
  void setErasing() {
    busyErase_ = true;
    updateDq7();
  }
  // Power-up state of the busy logic (a reset ends a running operation).
  void resetBusy();
  void countErase() { ++eraseCommands_; }
  void countProgram() { ++programCommands_; }

  const FlashPartInfo& info_;
  Clock& clock_;
  FlashFaults faults_;
  std::vector<uint8_t> cells_;

 private:
  // DQ7 as a read shows it while busy, kept with the two it comes from.
  void updateDq7() { busyDq7_ = busyErase_ ? 0x00 : static_cast<uint8_t>(~busyData_ & 0x80); }

  const uint32_t sizeMask_;        // info_.size - 1
  const uint32_t registerSelect_;  // the register-select address bit, or 0
  uint64_t busyUntil_ = 0;
  uint8_t busyData_ = 0;
  bool busyErase_ = false;
  uint8_t busyDq7_ = 0x80;
  uint8_t toggle_ = 0;  // DQ6: 00h or 40h
  uint64_t eraseCommands_ = 0;
  uint64_t programCommands_ = 0;
  uint64_t busyNs_ = 0;
};

// Lock registers of parts with a register space: one per lock block, at
// offset 2 of the block. Bit 0 write lock, bit 1 lock-down (the register
// keeps its value until reset), bit 2 read lock (kept but not acted on).
// They read 01h after power-up.
class LockRegisters {
 public:
  LockRegisters(const FlashPartInfo& info, const FlashFaults& faults);
  void reset();
  uint8_t read(uint32_t offset) const;
  void write(uint32_t offset, uint8_t value);
  // Whether any lock block that overlaps [offset, offset + length) is write-locked.
  bool writeLocked(uint32_t offset, uint32_t length = 1) const;

 private:
  const FlashPartInfo& info_;
  const FlashFaults& faults_;
  std::vector<uint8_t> regs_;
};

}  // namespace sim

#endif
