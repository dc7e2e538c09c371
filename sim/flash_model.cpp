#include "sim/flash_model.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "sim/exit_status.h"
#include "sim/machine.h"

namespace sim {

namespace {
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
// How long the firmware flash service waits for the part before it gives up.
constexpr uint64_t kServiceTimeoutNs = 4000000000ull;

// The bits of a cell that an interrupted operation had reached: a fixed
// pseudo-random byte per offset, about half of its bits set.
uint8_t HalfDoneBits(uint32_t offset) {
  uint32_t x = offset * 0x9E3779B1u + 0x7F4A7C15u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<uint8_t>(x >> 24);
}
}  // namespace

FlashModel::FlashModel(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults)
    : info_(info),
      clock_(clock),
      faults_(faults),
      cells_(info.size, 0xFF),
      sizeMask_(info.size - 1) {
  registerSelect_ = info.registerSelectBit != 0 ? 1u << info.registerSelectBit : 0;
}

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

bool FlashModel::powerFailsDuringCommand() {
  // A machine that has lost its power changes no more cells, whatever the
  // emulator still finishes of the instruction under way.
  if (powerFailed_) throw MachineFault{kExitPowerCut, "the power had failed"};
  ++flashCommands_;
  return powerCutAt_ != 0 && flashCommands_ == powerCutAt_;
}

void FlashModel::powerFails(const char* what, uint32_t offset) {
  powerFailed_ = true;
  reset();  // the command state, busy logic and volatile locks are gone
  char buf[160];
  std::snprintf(
      buf, sizeof buf, "the power failed during flash command %llu (%s at part offset %05Xh)",
      static_cast<unsigned long long>(flashCommands_), what, static_cast<unsigned>(offset));
  throw MachineFault{kExitPowerCut, buf};
}

void FlashModel::eraseHalfDone(uint32_t offset, uint32_t length) {
  for (uint32_t i = offset; i < offset + length && i < cells_.size(); ++i)
    cells_[i] |= HalfDoneBits(i);
}

void FlashModel::commandStarts(const char* what, Interrupted effect, uint32_t offset,
                               uint32_t length, const uint8_t* data) {
  if (!powerFailsDuringCommand()) return;
  switch (effect) {
    case Interrupted::kNothing:
      break;
    case Interrupted::kErase:
      eraseHalfDone(offset, length);
      break;
    case Interrupted::kProgram: {
      // Below the middle the range is written; the unit under way at the
      // middle (a byte, or a page of a page-write part) is half done.
      const bool pages = info_.kind == FlashKind::kPageWrite;
      const uint32_t unit = pages ? info_.pageSize : 1;
      const uint32_t middle = offset + length / 2;
      const uint32_t unitStart = middle - (middle - offset) % unit;
      const uint32_t unitEnd =
          unitStart + unit < offset + length ? unitStart + unit : offset + length;
      for (uint32_t i = offset; i < unitEnd; ++i) {
        if (faults_.stuckByte >= 0 && i == static_cast<uint64_t>(faults_.stuckByte)) continue;
        const uint8_t value = data[i - offset];
        if (i < unitStart) {
          cells_[i] = pages ? value : static_cast<uint8_t>(cells_[i] & value);
        } else {
          cells_[i] = pages ? static_cast<uint8_t>(value | HalfDoneBits(i))
                            : static_cast<uint8_t>(cells_[i] & (value | HalfDoneBits(i)));
        }
      }
      break;
    }
  }
  powerFails(what, offset);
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

bool FlashModel::serviceErase(uint32_t offset, uint32_t length, uint64_t* ns) {
  {
    // A cut leaves every erase unit the range touches half erased.
    using E = FlashFaults::StatusError;
    const bool fwh = info_.kind == FlashKind::kFirmwareHub;
    const bool changes =
        busyUntil_ != kForever && !faults_.eraseHangs &&
        !(faults_.lockStuck && info_.lockBlockSize != 0) &&
        !(fwh && (faults_.statusError == E::kErase || faults_.statusError == E::kVppLow));
    uint32_t lo = offset;
    uint32_t hi = offset + length;
    for (const FlashRegion& r : SectorRegions(info_)) {
      if (r.start <= offset && offset < r.start + r.length) lo = r.start;
      if (r.start < offset + length && offset + length <= r.start + r.length)
        hi = r.start + r.length;
    }
    commandStarts("a service erase", changes ? Interrupted::kErase : Interrupted::kNothing, lo,
                  hi - lo);
  }
  if (busyUntil_ == kForever) {  // the part never became ready after an earlier operation
    *ns = kServiceTimeoutNs;
    return false;
  }
  const bool fwh = info_.kind == FlashKind::kFirmwareHub;
  const bool pageWrite = info_.kind == FlashKind::kPageWrite;
  // Each erase unit the range touches is erased once; the rest of a larger
  // unit is written back. A page-write part has no erase: its pages are
  // written with FFh.
  uint64_t t = 0;
  if (pageWrite) {
    t = static_cast<uint64_t>((length + info_.pageSize - 1) / info_.pageSize) * info_.programNs;
  } else {
    const uint64_t unitNs = fwh ? info_.blockEraseNs : info_.sectorEraseNs;
    for (const FlashRegion& r : SectorRegions(info_)) {
      const uint32_t lo = r.start > offset ? r.start : offset;
      const uint32_t hi =
          r.start + r.length < offset + length ? r.start + r.length : offset + length;
      if (lo >= hi) continue;
      t += unitNs + static_cast<uint64_t>(r.length - (hi - lo)) * info_.programNs;
    }
  }
  if (!pageWrite) countErase();
  using E = FlashFaults::StatusError;
  if (fwh && (faults_.statusError == E::kErase || faults_.statusError == E::kVppLow)) {
    *ns = info_.programNs;  // the status shows the error at once
    return false;
  }
  if (faults_.lockStuck && info_.lockBlockSize != 0) {
    *ns = info_.programNs;
    return !fwh;  // a firmware hub sets its error bit; other parts ignore the command
  }
  if (!startBusyAt(clock_.now(), t, !pageWrite)) {  // the erase never finishes
    *ns = kServiceTimeoutNs;
    return false;
  }
  eraseRange(offset, length);
  if (busyUntil_ == kForever) {  // the part never reports ready again
    *ns = kServiceTimeoutNs;
    return false;
  }
  *ns = t;
  return true;
}

bool FlashModel::serviceProgram(uint32_t offset, const uint8_t* data, uint32_t length,
                                uint64_t* ns) {
  const bool fwh = info_.kind == FlashKind::kFirmwareHub;
  using E = FlashFaults::StatusError;
  const bool changes =
      busyUntil_ != kForever && !(faults_.lockStuck && info_.lockBlockSize != 0) &&
      !(fwh && (faults_.statusError == E::kProgram || faults_.statusError == E::kVppLow));
  commandStarts("a service write", changes ? Interrupted::kProgram : Interrupted::kNothing, offset,
                length, data);
  if (busyUntil_ == kForever) {
    *ns = kServiceTimeoutNs;
    return false;
  }
  if (fwh && (faults_.statusError == E::kProgram || faults_.statusError == E::kVppLow)) {
    countProgram();
    *ns = info_.programNs;
    return false;
  }
  if (faults_.lockStuck && info_.lockBlockSize != 0) {
    *ns = static_cast<uint64_t>(length) * info_.programNs;
    return !fwh;
  }
  const uint64_t start = clock_.now();
  uint64_t t = 0;
  if (info_.kind == FlashKind::kPageWrite) {
    // Each page is loaded and written by the part, which erases it first.
    for (uint32_t at = offset; at < offset + length;) {
      const uint32_t pageEnd = (at / info_.pageSize + 1) * info_.pageSize;
      const uint32_t end = pageEnd < offset + length ? pageEnd : offset + length;
      countProgram();
      startBusyAt(start + t, info_.programNs, false);
      t += info_.programNs;
      for (uint32_t i = at; i < end; ++i) {
        if (faults_.stuckByte >= 0 && i == static_cast<uint64_t>(faults_.stuckByte)) continue;
        cells_[i] = data[i - offset];
      }
      if (busyUntil_ == kForever) {
        *ns = t + kServiceTimeoutNs;
        return false;
      }
      at = end;
    }
  } else {
    for (uint32_t i = 0; i < length; ++i) {
      countProgram();
      startBusyAt(start + t, info_.programNs, false);
      t += info_.programNs;
      programCell(offset + i, data[i]);
      if (busyUntil_ == kForever) {
        *ns = t + kServiceTimeoutNs;
        return false;
      }
    }
  }
  *ns = t;
  return true;
}

uint8_t FlashModel::serviceRead(uint32_t offset) {
  if (busyUntil_ == kForever) return toggleStatus();  // a part that never became ready
  return arrayRead(offset);
}

void FlashModel::serviceReadBlock(uint32_t offset, uint8_t* out, uint32_t length) {
  if (busyUntil_ == kForever) {
    for (uint32_t i = 0; i < length; ++i) out[i] = toggleStatus();
    return;
  }
  std::memcpy(out, cells_.data() + offset, length);
  const int64_t wrong = faults_.readBackWrongAt;
  if (wrong >= offset && wrong < static_cast<int64_t>(offset) + length) out[wrong - offset] ^= 0x01;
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
