#include "sim/flash_jedec.h"

namespace sim {

JedecFlash::JedecFlash(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults)
    : FlashModel(info, clock, faults), sectors_(SectorRegions(info)), locks_(info, faults_) {
  // read() and write() below: outside its register space a busy part
  // toggles on every read and ignores every write.
  pollsToggle_ = true;
  busyWritesIgnored_ = true;
}

void JedecFlash::reset() {
  resetBusy();
  locks_.reset();
  readArrayMode();
}

void JedecFlash::readArrayMode() {
  step_ = Step::kIdle;
  autoselect_ = false;
}

bool JedecFlash::isFirst(uint32_t offset) const {
  return (offset & info_.commandMask) == (info_.firstAddress & info_.commandMask);
}

bool JedecFlash::isSecond(uint32_t offset) const {
  return (offset & info_.commandMask) == (info_.secondAddress & info_.commandMask);
}

uint8_t JedecFlash::idByte(uint32_t offset) const {
  switch (info_.idLayout) {
    case IdLayout::kEon:
      if (offset & 1) return info_.device;
      return (offset & 0x100) ? 0x1C : 0x7F;
    case IdLayout::kByteWide:
      if (offset & 1) return 0x00;
      return (offset & 2) ? info_.device : info_.manufacturer;
    case IdLayout::kStandard:
      break;
  }
  return (offset & 1) ? info_.device : info_.manufacturer;
}

uint8_t JedecFlash::read(uint32_t address) {
  uint32_t offset = offsetOf(address);
  if (inRegisterSpace(address)) return locks_.read(offset);
  if (busy()) return toggleStatus();
  if (autoselect_) return idByte(offset);
  return arrayRead(offset);
}

void JedecFlash::write(uint32_t address, uint8_t value) {
  uint32_t offset = offsetOf(address);
  if (inRegisterSpace(address)) {
    locks_.write(offset, value);
    return;
  }
  if (busy()) return;  // the embedded algorithm ignores the bus until it is done

  Step step = step_;
  step_ = Step::kIdle;
  switch (step) {
    case Step::kIdle:
      if (value == 0xAA && isFirst(offset)) {
        step_ = Step::kUnlocked1;
      } else {
        readArrayMode();  // F0h, or any cycle outside a sequence
      }
      return;
    case Step::kUnlocked1:
      if (value == 0x55 && isSecond(offset)) {
        step_ = Step::kUnlocked2;
      } else {
        readArrayMode();
      }
      return;
    case Step::kUnlocked2:
      if (!isFirst(offset)) {
        readArrayMode();
        return;
      }
      switch (value) {
        case 0x90:
          autoselect_ = true;
          return;
        case 0xA0:
          step_ = Step::kProgramData;
          return;
        case 0x80:
          step_ = Step::kEraseSetup;
          return;
        default:
          readArrayMode();
          return;  // F0h and commands this part lacks
      }
    case Step::kProgramData:
      readArrayMode();
      program(offset, value);
      return;
    case Step::kEraseSetup:
      if (value == 0xAA && isFirst(offset)) {
        step_ = Step::kEraseUnlocked1;
      } else {
        readArrayMode();
      }
      return;
    case Step::kEraseUnlocked1:
      if (value == 0x55 && isSecond(offset)) {
        step_ = Step::kEraseUnlocked2;
      } else {
        readArrayMode();
      }
      return;
    case Step::kEraseUnlocked2:
      readArrayMode();
      if (value == 0x30) {
        eraseSector(offset);
      } else if (value == 0x50 && info_.blockSize != 0) {
        eraseBlock(offset);
      } else if (value == 0x10 && isFirst(offset)) {
        eraseChip();
      }
      return;
  }
}

void JedecFlash::program(uint32_t offset, uint8_t value) {
  countProgram();
  const bool locked = locks_.writeLocked(offset);
  commandStarts("a byte program", locked ? Interrupted::kNothing : Interrupted::kProgram, offset, 1,
                &value);
  if (locked) return;  // a locked block ignores the program
  setProgramData(value);
  if (startBusy(info_.programNs, false)) programCell(offset, value);
}

void JedecFlash::eraseSector(uint32_t offset) {
  countErase();
  for (const FlashRegion& sector : sectors_) {
    if (offset < sector.start || offset >= sector.start + sector.length) continue;
    const bool locked = locks_.writeLocked(sector.start, sector.length);
    commandStarts("a sector erase", eraseEffect(!locked), sector.start, sector.length);
    if (locked) return;
    if (startBusy(info_.sectorEraseNs, true)) eraseRange(sector.start, sector.length);
    return;
  }
}

void JedecFlash::eraseBlock(uint32_t offset) {
  countErase();
  uint32_t start = offset - offset % info_.blockSize;
  const bool locked = locks_.writeLocked(start, info_.blockSize);
  commandStarts("a block erase", eraseEffect(!locked), start, info_.blockSize);
  if (locked) return;
  if (startBusy(info_.blockEraseNs, true)) eraseRange(start, info_.blockSize);
}

void JedecFlash::eraseChip() {
  countErase();
  // Only the blocks that are not write-locked are erased.
  uint32_t unit = info_.lockBlockSize ? info_.lockBlockSize : info_.size;
  if (powerFailsDuringCommand()) {
    for (uint32_t at = 0; at < info_.size; at += unit) {
      if (!locks_.writeLocked(at, unit) && !faults_.eraseHangs) eraseHalfDone(at, unit);
    }
    powerFails("a chip erase", 0);
  }
  if (!startBusy(info_.chipEraseNs, true)) return;
  for (uint32_t at = 0; at < info_.size; at += unit) {
    if (!locks_.writeLocked(at, unit)) eraseRange(at, unit);
  }
}

}  // namespace sim
