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

// Power cuts. A board can be told to lose its power while the K-th flash
// command of a run is under way. A flash command is an erase or program
// command the part takes from the bus (one page write on a page-write part)
// or one erase or write call of the firmware flash service (the byte
// programs inside it do not count on their own). The interrupted command
// leaves its cells as a real part would, half done, with G(offset) a fixed
// pseudo-random byte with about half of its bits set:
//   an erase (a sector, a block, the whole chip, or the service's erase
//     unit; the service had not yet written back the rest of a larger
//     unit): every cell of the unit has only part of its bits erased,
//     old | G(offset), so the unit neither reads blank nor keeps its data;
//   a byte program: only part of the bits it clears are cleared,
//     old & (data | G(offset));
//   a page write, which erases its page first: data | G(offset) over the
//     whole page (FFh where nothing was loaded);
//   a service write: its bytes below the middle of the range are written,
//     the byte (or page) at the middle is left half done as above, the rest
//     is not written.
// The part then loses its command state as at power-up, the run stops with
// a MachineFault of kExitPowerCut (sim/exit_status.h), and a command the dying machine still
// starts changes nothing. The cells are what the board state keeps.
class FlashModel : public FlashPart {
 public:
  FlashModel(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults);

  // The power fails during the command-th flash command of each run (0:
  // never). Counted from the start of the run (resetCounters).
  void setPowerCut(uint64_t command) { powerCutAt_ = command; }
  // Flash commands (in the sense above) since the start of the run.
  uint64_t flashCommands() const { return flashCommands_; }

  std::vector<uint8_t>& cells() override { return cells_; }
  uint64_t eraseCommands() const override { return eraseCommands_; }
  uint64_t programCommands() const override { return programCommands_; }
  uint64_t busyNs() const override { return busyNs_; }
  void resetCounters() override {
    eraseCommands_ = 0;
    programCommands_ = 0;
    busyNs_ = 0;
    flashCommands_ = 0;
    powerFailed_ = false;  // each run starts with the power on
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
  // length bytes from offset on, as serviceRead would give them one by one.
  void serviceReadBlock(uint32_t offset, uint8_t* out, uint32_t length);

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

  // What a command that the power cuts short leaves behind (see Power cuts).
  enum class Interrupted {
    kNothing,  // a command the part ignores, or one that changes no cell
    kErase,    // [offset, offset + length) partly erased
    kProgram,  // data programmed into [offset, offset + length) up to its middle
  };
  // Every flash command passes here as it starts, with the cells it is
  // about to change. When the power fails during it, the cells are left
  // half done, the part is reset and a MachineFault ends the run; what
  // names the command in the fault's message. data: length bytes (kProgram).
  void commandStarts(const char* what, Interrupted effect, uint32_t offset = 0, uint32_t length = 0,
                     const uint8_t* data = nullptr);
  // kErase for an erase that goes ahead (not one that the part ignores, nor
  // one that the erase-hang fault swallows), else kNothing.
  Interrupted eraseEffect(bool goesAhead) const {
    return goesAhead && !faults_.eraseHangs ? Interrupted::kErase : Interrupted::kNothing;
  }
  // The same in two steps, for a command whose cells are not one range:
  // true when the power fails during this command; the caller leaves its
  // cells half done (eraseHalfDone) and calls powerFails.
  bool powerFailsDuringCommand();
  [[noreturn]] void powerFails(const char* what, uint32_t offset);
  void eraseHalfDone(uint32_t offset, uint32_t length);
  // Whether the power has failed during this run; a failed part starts no
  // more operations of its own.
  bool powerFailed() const { return powerFailed_; }

  // A part whose reads while busy show its status register (with the
  // ready bit clear), which no write changes while it is busy, sets this
  // to it; nothing toggles then.
  void showStatusWhileBusy(const uint8_t* status) {
    statusWhileBusy_ = status;
    toggleBit_ = 0;
    updateDq7();
  }

  const FlashPartInfo& info_;
  Clock& clock_;
  FlashFaults faults_;
  std::vector<uint8_t> cells_;

 private:
  // DQ7 as a read shows it while busy, kept with the two it comes from
  // (or the status register of a part that shows one).
  void updateDq7() {
    busyDq7_ = statusWhileBusy_ != nullptr ? *statusWhileBusy_
               : busyErase_                ? 0x00
                                           : static_cast<uint8_t>(~busyData_ & 0x80);
  }

  const uint32_t sizeMask_;  // info_.size - 1
  const uint8_t* statusWhileBusy_ = nullptr;
  uint8_t busyData_ = 0;
  bool busyErase_ = false;
  uint64_t eraseCommands_ = 0;
  uint64_t programCommands_ = 0;
  uint64_t busyNs_ = 0;
  uint64_t powerCutAt_ = 0;
  uint64_t flashCommands_ = 0;
  bool powerFailed_ = false;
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
