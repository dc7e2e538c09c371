// The firmware hub driver.
#include "flash/fwh.h"

#include "base/console.h"
#include "base/physical_access.h"
#include "flash/flash_window.h"
#include "flash/parts.h"
#include "hardware/cmos_delay.h"

namespace {

const uint8_t kEraseErrors = 0x38;    // bits 5, 4 and 3
const uint8_t kProgramErrors = 0x18;  // bits 4 and 3

// The eight 64 KB blocks of the 512 KB window start here.
const uint32_t kFwhWindowBase = 0xFFF80000;

uint8_t g_lockedBlocks;  // set by ResetFwhState

// A command or data byte to the part, followed by its bus pause (the
// status wait makes its own, PhysStatusReady). One routine, with the
// platform's write and the pause inline in it.
void Send(uint32_t address, uint8_t value) {
  PhysWrite8Inline(address, value);
  IoDelayInline(2);
}

void ClearStatus(uint32_t address) {
  Send(address, 0xFF);
  Send(address, 0x50);
}

// Polls the status register (command 70h, then the bus pause, then the
// read) until it reports ready; false when the bound runs out first. The
// last status read is left in *status.
bool WaitReady(uint32_t address, uint32_t maxPolls, uint8_t* status) {
  static_assert(kDelayPort == 0x00E0, "the platform's status wait pauses at port E0h");
  return PhysStatusReady(address, 0x70, maxPolls, status);
}

// True when address lies in a block whose lock did not open.
bool InLockedBlock(uint32_t address) {
  if (address < kFwhWindowBase) return false;
  const uint8_t block = static_cast<uint8_t>((address - kFwhWindowBase) >> 16);
  return (g_lockedBlocks & (1u << block)) != 0;
}

}  // namespace

void ResetFwhState() { g_lockedBlocks = 0; }

uint8_t FwhLockedBlocks() { return g_lockedBlocks; }

uint16_t FwhIdentify() {
  const uint32_t base = SizeCodeBase();
  Send(base, 0xFF);
  Send(base, 0x90);
  const uint8_t manufacturer = PhysRead8(base);
  const uint8_t device = PhysRead8(base + 1);
  Send(base, 0xFF);
  const uint16_t id = static_cast<uint16_t>((device << 8) | manufacturer);
  PrintIdentifyTrace(0x0000, id);
  return id;
}

void OpenFwhLocks(uint16_t id) {
  const uint32_t first = id == 0x3C20 ? 0xFF780002 : 0xFFB80002;
  for (uint8_t k = 0; k < 8; ++k) {
    const uint32_t lock = first + static_cast<uint32_t>(k) * 0x10000;
    bool open = false;
    for (uint8_t attempt = 0; attempt < kFwhLockTries && !open; ++attempt) {
      PhysWrite8(lock, 0x00);
      open = PhysRead8(lock) == 0x00;
    }
    if (!open) g_lockedBlocks = static_cast<uint8_t>(g_lockedBlocks | (1u << k));
  }
}

void IdentifyFirmwareHub(FamilyKey row) {
  const uint16_t id = FwhIdentify();
  if (ClaimPart(row, id) != nullptr) OpenFwhLocks(id);
}

bool FwhErase(uint32_t address, uint16_t /*length*/) {
  if (InLockedBlock(address)) return false;
  ClearStatus(address);
  Send(address, 0x20);
  Send(address, 0xD0);
  uint8_t status = 0;
  const bool ready = WaitReady(address, kFwhReadyPollsErase, &status);
  const bool ok = ready && (status & kEraseErrors) == 0;
  ClearStatus(address);
  return ok;
}

bool FwhProgram(uint32_t address, const uint8_t* source, uint16_t length) {
  const uint32_t bytes = length == 0 ? 0x10000u : length;
  // A run of at most 64 KB touches at most two blocks: testing both ends
  // keeps every byte out of a block that stayed locked.
  if (InLockedBlock(address) || InLockedBlock(address + bytes - 1)) return false;
  ClearStatus(address);
  uint8_t status = 0;
  static_assert(kFwhReadyPollsByte != 0, "the platform's byte program waits at least once");
  const bool ready =
      PhysProgramWithStatus(address, source, bytes, 0x40, 0x70, kFwhReadyPollsByte, &status);
  const bool ok = ready && (status & kProgramErrors) == 0;
  ClearStatus(address);
  return ok;
}
