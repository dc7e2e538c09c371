#include "sim/flash_sdp.h"

namespace sim {
namespace {

// The two read sequences as the part decodes them: only the low address
// lines (the catalogue's commandMask, A12-A0) take part, so the sequences
// work at any alias of those addresses. They share the first six reads.
constexpr uint32_t kUnprotect[7] = {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};
constexpr uint32_t kProtectLast = 0x040A;

}  // namespace

SectorProtectedFlash::SectorProtectedFlash(const FlashPartInfo& info, Clock& clock,
                                           const FlashFaults& faults)
    : FlashModel(info, clock, faults) {
  pollsToggle_ = true;  // read() below: a busy part toggles, and tracks no sequence
}

void SectorProtectedFlash::reset() {
  resetBusy();
  protected_ = true;
  identifier_ = false;
  pending_ = Pending::kNone;
  sequenceStep_ = 0;
}

void SectorProtectedFlash::trackSequence(uint32_t offset) {
  uint32_t line = offset & info_.commandMask;
  if (sequenceStep_ == 6) {
    sequenceStep_ = 0;
    if (line == kUnprotect[6]) {
      protected_ = false;
      return;
    }
    if (line == kProtectLast) {
      protected_ = true;
      return;
    }
  } else if (line == kUnprotect[sequenceStep_]) {
    ++sequenceStep_;
    return;
  }
  // A read out of turn ends the sequence; it may begin a new one.
  sequenceStep_ = (line == kUnprotect[0]) ? 1 : 0;
}

uint8_t SectorProtectedFlash::read(uint32_t address) {
  uint32_t offset = offsetOf(address);
  if (busy()) return toggleStatus();
  trackSequence(offset);
  if (identifier_) return (offset & 1) ? info_.device : info_.manufacturer;
  return arrayRead(offset);
}

void SectorProtectedFlash::write(uint32_t address, uint8_t value) {
  uint32_t offset = offsetOf(address);
  sequenceStep_ = 0;  // a write breaks a read sequence
  if (busy()) return;

  Pending pending = pending_;
  pending_ = Pending::kNone;
  if (pending == Pending::kEraseConfirm) {
    uint32_t sector = offset / info_.sectorSize;
    if (value == 0xD0 && sector == eraseSetupSector_) eraseSector(offset);
    return;
  }
  if (pending == Pending::kProgramData) {
    program(offset, value);
    return;
  }
  switch (value) {
    case 0x90:
      identifier_ = true;
      break;
    case 0x20:
      identifier_ = false;
      pending_ = Pending::kEraseConfirm;
      eraseSetupSector_ = offset / info_.sectorSize;
      break;
    case 0x10:
      identifier_ = false;
      pending_ = Pending::kProgramData;
      break;
    default:
      identifier_ = false;
      break;  // FFh reset, or a byte it does not know
  }
}

void SectorProtectedFlash::eraseSector(uint32_t offset) {
  countErase();
  uint32_t start = offset - offset % info_.sectorSize;
  commandStarts("a sector erase", eraseEffect(!protected_), start, info_.sectorSize);
  if (protected_) return;
  if (startBusy(info_.sectorEraseNs, true)) eraseRange(start, info_.sectorSize);
}

void SectorProtectedFlash::program(uint32_t offset, uint8_t value) {
  countProgram();
  commandStarts("a byte program", protected_ ? Interrupted::kNothing : Interrupted::kProgram,
                offset, 1, &value);
  if (protected_) return;
  setProgramData(value);
  if (startBusy(info_.programNs, false)) programCell(offset, value);
}

}  // namespace sim
