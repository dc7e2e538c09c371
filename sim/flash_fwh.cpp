#include "sim/flash_fwh.h"

namespace sim {

FirmwareHubFlash::FirmwareHubFlash(const FlashPartInfo& info, Clock& clock,
                                   const FlashFaults& faults)
    : FlashModel(info, clock, faults), locks_(info, faults_) {
  // read() and write() below: a busy part shows its status on every array
  // read and ignores every array write.
  pollsToggle_ = true;
  busyWritesIgnored_ = true;
  showStatusWhileBusy(&errors_);
}

void FirmwareHubFlash::reset() {
  resetBusy();
  locks_.reset();
  mode_ = Mode::kArray;
  pending_ = Pending::kNone;
  errors_ = 0;
}

uint8_t FirmwareHubFlash::read(uint32_t address) {
  uint32_t offset = offsetOf(address);
  if (inRegisterSpace(address)) return locks_.read(offset);
  if (busy()) return status();  // a running operation always shows its status
  switch (mode_) {
    case Mode::kIdentifier:
      return (offset & 1) ? info_.device : info_.manufacturer;
    case Mode::kStatus:
      return status();
    case Mode::kArray:
      break;
  }
  return arrayRead(offset);
}

void FirmwareHubFlash::write(uint32_t address, uint8_t value) {
  uint32_t offset = offsetOf(address);
  if (inRegisterSpace(address)) {
    locks_.write(offset, value);
    return;
  }
  if (busy()) return;

  Pending pending = pending_;
  pending_ = Pending::kNone;
  if (pending == Pending::kEraseConfirm) {
    mode_ = Mode::kStatus;
    if (value == 0xD0) {
      eraseBlock(offset);
    } else {
      errors_ |= kEraseError | kProgramError;  // improper command sequence
    }
    return;
  }
  if (pending == Pending::kProgramData) {
    mode_ = Mode::kStatus;
    program(offset, value);
    return;
  }

  switch (value) {
    case 0xFF:
      mode_ = Mode::kArray;
      break;
    case 0x90:
      mode_ = Mode::kIdentifier;
      break;
    case 0x70:
      mode_ = Mode::kStatus;
      break;
    case 0x50:
      errors_ = 0;
      break;
    case 0x20:
      pending_ = Pending::kEraseConfirm;
      mode_ = Mode::kStatus;
      break;
    case 0x40:
    case 0x10:
      pending_ = Pending::kProgramData;
      mode_ = Mode::kStatus;
      break;
    default:
      mode_ = Mode::kArray;
      break;  // a byte the part does not know
  }
}

void FirmwareHubFlash::eraseBlock(uint32_t offset) {
  countErase();
  uint32_t start = offset - offset % info_.blockSize;
  using E = FlashFaults::StatusError;
  commandStarts("a block erase",
                eraseEffect(faults_.statusError != E::kVppLow && faults_.statusError != E::kErase &&
                            !locks_.writeLocked(start, info_.blockSize)),
                start, info_.blockSize);
  if (faults_.statusError == E::kVppLow) {
    errors_ |= kVppLow | kEraseError;
    return;
  }
  if (faults_.statusError == E::kErase || locks_.writeLocked(start, info_.blockSize)) {
    errors_ |= kEraseError;
    return;
  }
  setErasing();
  if (startBusy(info_.blockEraseNs, true)) eraseRange(start, info_.blockSize);
}

void FirmwareHubFlash::program(uint32_t offset, uint8_t value) {
  countProgram();
  using E = FlashFaults::StatusError;
  const bool refused = faults_.statusError == E::kProgram || faults_.statusError == E::kVppLow ||
                       locks_.writeLocked(offset);
  commandStarts("a byte program", refused ? Interrupted::kNothing : Interrupted::kProgram, offset,
                1, &value);
  if (faults_.statusError == E::kVppLow) {
    errors_ |= kVppLow | kProgramError;
    return;
  }
  if (faults_.statusError == E::kProgram || locks_.writeLocked(offset)) {
    errors_ |= kProgramError;
    return;
  }
  setProgramData(value);
  if (startBusy(info_.programNs, false)) programCell(offset, value);
}

}  // namespace sim
