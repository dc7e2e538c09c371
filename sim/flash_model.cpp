#include "sim/flash_model.h"

#include <limits>

namespace sim {

namespace {
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
}

FlashModel::FlashModel(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults)
    : info_(info),
      clock_(clock),
      faults_(faults),
      cells_(info.size, 0xFF),
      sizeMask_(info.size - 1),
      registerSelect_(info.registerSelectBit != 0 ? 1u << info.registerSelectBit : 0) {}

uint8_t FlashModel::arrayRead(uint32_t offset) const {
  uint8_t value = cells_[offset];
  if (faults_.readBackWrongAt >= 0 && offset == static_cast<uint64_t>(faults_.readBackWrongAt)) {
    value ^= 0x01;
  }
  return value;
}

void FlashModel::programCell(uint32_t offset, uint8_t value) {
  if (faults_.stuckByte >= 0 && offset == static_cast<uint64_t>(faults_.stuckByte)) return;
  cells_[offset] &= value;
}

void FlashModel::eraseRange(uint32_t offset, uint32_t length) {
  for (uint32_t i = 0; i < length && offset + i < cells_.size(); ++i) cells_[offset + i] = 0xFF;
}

bool FlashModel::startBusy(uint64_t ns, bool erase) { return startBusyAt(clock_.now(), ns, erase); }

bool FlashModel::startBusyAt(uint64_t start, uint64_t ns, bool erase) {
  toggle_ = 0;
  busyErase_ = erase;
  updateDq7();
  if ((erase && faults_.eraseHangs) || faults_.toggleStuck) {
    busyUntil_ = kForever;
    return !(erase && faults_.eraseHangs);
  }
  busyUntil_ = start + ns;
  busyNs_ += ns;
  return true;
}

void FlashModel::resetBusy() {
  busyUntil_ = 0;
  toggle_ = 0;
  busyErase_ = false;
  busyData_ = 0;
  updateDq7();
}

LockRegisters::LockRegisters(const FlashPartInfo& info, const FlashFaults& faults)
    : info_(info), faults_(faults) {
  reset();
}

void LockRegisters::reset() {
  regs_.assign(info_.lockBlockSize ? info_.size / info_.lockBlockSize : 0, 0x01);
}

uint8_t LockRegisters::read(uint32_t offset) const {
  if (regs_.empty() || offset % info_.lockBlockSize != 2) return 0xFF;
  return regs_[offset / info_.lockBlockSize];
}

void LockRegisters::write(uint32_t offset, uint8_t value) {
  if (regs_.empty() || offset % info_.lockBlockSize != 2 || faults_.lockStuck) return;
  uint8_t& reg = regs_[offset / info_.lockBlockSize];
  if (reg & 0x02) return;  // locked down until reset
  reg = value & 0x07;
}

bool LockRegisters::writeLocked(uint32_t offset, uint32_t length) const {
  if (regs_.empty()) return false;
  if (length == 0) length = 1;
  for (uint32_t block = offset / info_.lockBlockSize;
       block <= (offset + length - 1) / info_.lockBlockSize && block < regs_.size(); ++block) {
    if (regs_[block] & 0x01) return true;
  }
  return false;
}

}  // namespace sim
