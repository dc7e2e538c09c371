// The JEDEC command-set engine and its eleven family rows.
#include "flash/jedec.h"

#include "base/console.h"
#include "base/fixed_table.h"
#include "base/physical_access.h"
#include "flash/flash_window.h"
#include "flash/parts.h"
#include "hardware/cmos_delay.h"

// Set by ResetJedecState.
uint16_t g_sectorSize;
uint8_t g_eraseCommand;

void ResetJedecState() {
  g_sectorSize = kInitialSectorSize;
  g_eraseCommand = kInitialEraseCommand;
}

namespace {

// After the toggling of an erase has ended, the sector's first byte must read
// FFh within this many polls of about 1 ms each.
const uint16_t kErasePolls = 2000;
const uint16_t kErasePollToggles = 67;  // refresh-toggle levels, about 1 ms

// Three cycles of a command at a first and second address, one routine
// (the program pass's per-byte commands are the platform's,
// PhysJedecProgram).
void Command(uint32_t first, uint32_t second, uint8_t command) {
  PhysWrite8Inline(first, 0xAA);
  PhysWrite8Inline(second, 0x55);
  PhysWrite8Inline(first, command);
}

}  // namespace

uint16_t JedecIdentify(UnlockPair pair) {
  const uint32_t base = SizeCodeBase();
  const uint32_t a1 = base + pair.first;
  const uint32_t a2 = base + pair.second;
  Command(a1, a2, 0xF0);
  Command(a1, a2, 0x90);

  uint16_t id;
  // A part with a continuation code answers its id at 100h/101h.
  const uint8_t at101 = PhysRead8(base + 0x101);
  const uint8_t at100 = PhysRead8(base + 0x100);
  if (at100 == 0x1C && (at101 == 0x92 || at101 == 0x04)) {
    id = static_cast<uint16_t>((at101 << 8) | at100);
  } else {
    const uint8_t at0 = PhysRead8(base);
    const uint8_t at2 = PhysRead8(base + 2);
    if (at0 == 0x04 && at2 == 0xD2) {
      id = 0xD204;
    } else {
      const uint8_t at1 = PhysRead8(base + 1);
      id = static_cast<uint16_t>((at1 << 8) | at0);
    }
  }

  PrintIdentifyTrace(static_cast<uint16_t>(a2), id);
  Command(a1, a2, 0xF0);
  return id;
}

void JedecReset(UnlockPair pair) {
  Command(kJedecCommandBase + pair.first, kJedecCommandBase + pair.second, 0xF0);
}

// One routine for the erases and the page-write driver, never inlined: the
// platform's wait is inline (the DOS build), and one copy of it is enough
// besides the program passes' own (PhysJedecProgram's, PhysSdpProgram's).
[[gnu::noinline]] bool WaitToggleDone(uint32_t address, uint32_t maxPolls) {
  return PhysToggleSettles(address, maxPolls);
}

bool JedecErase(UnlockPair pair, uint32_t address, uint16_t length) {
  const uint32_t c1 = kJedecCommandBase + pair.first;
  const uint32_t c2 = kJedecCommandBase + pair.second;
  JedecReset(pair);

  const uint32_t bytes = length == 0 ? 0x10000u : length;
  uint32_t commands = 1;
  if (g_sectorSize != 0) commands = (bytes + g_sectorSize - 1) / g_sectorSize;

  uint32_t sector = address;
  for (uint32_t n = 0; n < commands; ++n, sector += g_sectorSize) {
    Command(c1, c2, 0x80);
    PhysWrite8(c1, 0xAA);
    PhysWrite8(c2, 0x55);
    PhysWrite8(sector, g_eraseCommand);
    // A part still busy ignores the reset, so a failure leaves it as it is.
    if (!WaitToggleDone(sector, kTogglePollsErase)) return false;
    JedecReset(pair);
    bool blank = false;
    for (uint16_t poll = 0; poll < kErasePolls && !blank; ++poll) {
      WaitRefreshToggles(kErasePollToggles);
      blank = PhysRead8(sector) == 0xFF;
    }
    if (!blank) return false;
  }
  JedecReset(pair);
  return true;
}

// The loop keeps no more than it needs in registers (the pair itself is
// not needed after the commands' addresses), so that the DOS build's loop
// makes no stack access per byte: under a CPU emulator each one costs
// about as much as a bus cycle.
bool JedecProgram(UnlockPair pair, uint32_t address, const uint8_t* source, uint16_t length) {
  const uint32_t c1 = kJedecCommandBase + pair.first;
  const uint32_t c2 = kJedecCommandBase + pair.second;
  Command(c1, c2, 0xF0);
  static_assert(kTogglePollsByte != 0, "the platform's byte program waits at least once");
  if (!PhysJedecProgram(c1, c2, address, source, length == 0 ? 0x10000u : length,
                        kTogglePollsByte)) {
    return false;
  }
  Command(c1, c2, 0xF0);
  return true;
}

uint16_t GtkIdentify() {
  const uint32_t base = SizeCodeBase();
  const uint32_t a1 = base + 0x5555;
  const uint32_t a2 = base + 0x2AAA;
  uint8_t manufacturer = 0;
  for (uint8_t attempt = 0; attempt < 3; ++attempt) {
    Command(a1, a2, 0x90);
    manufacturer = PhysRead8(base);
    if (manufacturer == 0x9B) break;
  }
  Command(a1, a2, 0x90);
  const uint8_t device = PhysRead8(base + 1);
  return static_cast<uint16_t>((device << 8) | manufacturer);
}

namespace {

// Takes the part for the row when the row claims its id, and sets the
// driver parameters of the part.
bool Claim(FamilyKey row, uint16_t id) {
  const FlashPartEntry* part = ClaimPart(row, id);
  if (part == nullptr) return false;
  g_sectorSize = part->sectorSize;
  g_eraseCommand = part->eraseCommand;
  return true;
}

bool IdentifyWith(UnlockPair pair, FamilyKey row) { return Claim(row, JedecIdentify(pair)); }

// Opens the block locks of a part in its register space: writes of 00h in
// ascending order, not read back.
void OpenBlockLocks(uint32_t first, uint32_t step, uint8_t count) {
  for (uint8_t k = 0; k < count; ++k) PhysWrite8(first + k * step, 0x00);
}

// The GTK identify leaves a claimed part in its id mode (B6), or in whatever
// mode the configuration sequence ends in (A9). The reset returns it to the
// array before the program reads it or exits: a save would otherwise copy
// id bytes, and a board restarted warm would fetch them as its BIOS.
void GtkReadArray() {
  const uint32_t base = SizeCodeBase();
  Command(base + 0x5555, base + 0x2AAA, 0xF0);
}

// The configuration sequence of the 256 KB GTK part, once it is claimed.
void ConfigureGtk() {
  const uint32_t base = SizeCodeBase();
  const uint32_t a1 = base + 0x5555;
  const uint32_t a2 = base + 0x2AAA;
  const uint32_t data = base + 4;
  Command(a1, a2, 0xB0);
  IoDelay(2);
  Command(a1, a2, 0xB8);
  IoDelay(2);
  Command(a1, a2, 0x50);
  PhysWrite8(data, 0x80);
  IoDelay(2);
  Command(a1, a2, 0xC0);
  const uint8_t state = PhysRead8(data);
  IoDelay(2);
  if (state != 0xFF) {
    Command(a1, a2, 0x50);
    PhysWrite8(data, 0x81);
    IoDelay(2);
    Command(a1, a2, 0x51);
    PhysWrite8(data, 0x00);
    IoDelay(2);
    Command(a1, a2, 0x51);
    PhysWrite8(data, 0x01);
    IoDelay(2);
  }
  IoDelay(65535);
}

}  // namespace

void IdentifyJedec555Aaa(FamilyKey row) { IdentifyWith(kUnlock555Aaa, row); }
void IdentifyJedec555(FamilyKey row) { IdentifyWith(kUnlock555, row); }
void IdentifyJedec5555(FamilyKey row) { IdentifyWith(kUnlock5555, row); }
void IdentifyJedecAaa555(FamilyKey row) { IdentifyWith(kUnlockAaa555, row); }
void IdentifyJedecOpening16Locks(FamilyKey row) {
  // The 256 KB part keeps one lock register per 16 KB block, sixteen in all.
  // Eight writes 32 KB apart would leave every other block locked, and the
  // erase pass would then stop half way with the flash part erased below it,
  // so every lock is opened (the eight 32 KB-apart registers among them).
  if (IdentifyWith(kUnlock5555, row)) OpenBlockLocks(0xFFBC0002, 0x4000, 16);
}
void IdentifyJedecOpening8Locks(FamilyKey row) {
  if (IdentifyWith(kUnlock5555, row)) OpenBlockLocks(0xFFB80002, 0x10000, 8);
}
void IdentifyGtkConfigured(FamilyKey row) {
  if (!Claim(row, GtkIdentify())) return;
  ConfigureGtk();
  GtkReadArray();
}
void IdentifyGtk(FamilyKey row) {
  if (Claim(row, GtkIdentify())) GtkReadArray();
}

bool JedecErase5555(uint32_t a, uint16_t n) { return JedecErase(kUnlock5555, a, n); }
bool JedecErase555(uint32_t a, uint16_t n) { return JedecErase(kUnlock555, a, n); }
bool JedecErase555Aaa(uint32_t a, uint16_t n) { return JedecErase(kUnlock555Aaa, a, n); }
bool JedecEraseAaa555(uint32_t a, uint16_t n) { return JedecErase(kUnlockAaa555, a, n); }
bool JedecProgram5555(uint32_t a, const uint8_t* s, uint16_t n) {
  return JedecProgram(kUnlock5555, a, s, n);
}
bool JedecProgram555(uint32_t a, const uint8_t* s, uint16_t n) {
  return JedecProgram(kUnlock555, a, s, n);
}
bool JedecProgram555Aaa(uint32_t a, const uint8_t* s, uint16_t n) {
  return JedecProgram(kUnlock555Aaa, a, s, n);
}
bool JedecProgramAaa555(uint32_t a, const uint8_t* s, uint16_t n) {
  return JedecProgram(kUnlockAaa555, a, s, n);
}
