// The JEDEC command-set engine and its eleven family rows.
//
// One engine drives every part that takes the AAh/55h unlock cycles: it is
// parameterised by the unlock address pair, and by a sector size and an erase
// command byte that the claiming identify sets once per run.
#ifndef PROMBURN_FLASH_JEDEC_H
#define PROMBURN_FLASH_JEDEC_H

#include <stdint.h>

#include "flash/part_table.h"

struct UnlockPair {
  uint16_t first;
  uint16_t second;
};

const UnlockPair kUnlock5555 = {0x5555, 0x2AAA};
const UnlockPair kUnlock555 = {0x0555, 0x02AA};
const UnlockPair kUnlock555Aaa = {0x0555, 0x0AAA};
const UnlockPair kUnlockAaa555 = {0x0AAA, 0x0555};

// Reset, erase and program cycles go to the top 64 KB of the 4 GB space,
// whatever the ROM size.
const uint32_t kJedecCommandBase = 0xFFFF0000;

// Bounds of the toggle-bit wait, counted in polls. One poll is two byte reads
// of the flash, about 1 us of bus time (LPC or ISA memory cycles take 0.5 to
// 0.7 us each). The slowest parts program a byte in tens of microseconds and
// erase a sector in about a second; the bounds leave a wide margin on both:
//   byte program:  1 s  / 1 us per poll =  1,000,000 polls
//   sector erase: 30 s  / 1 us per poll = 30,000,000 polls
const uint32_t kTogglePollsByte = 1000000;
const uint32_t kTogglePollsErase = 30000000;

// Driver parameters, set by the identify that claims the part.
extern uint16_t g_sectorSize;   // erase step in bytes; 0 = one command per call
extern uint8_t g_eraseCommand;  // byte written at a sector to start its erase
const uint16_t kInitialSectorSize = 0;
const uint8_t kInitialEraseCommand = 0x30;

void ResetJedecState();

// Reads the id in autoselect mode with the cycles addressed relative to the
// size-code base; prints the identify-only trace line.
uint16_t JedecIdentify(UnlockPair pair);
void JedecReset(UnlockPair pair);
// length 0 stands for 65536. Fails when a sector's first byte does not read
// FFh in time, or when the part keeps toggling past the erase bound.
bool JedecErase(UnlockPair pair, uint32_t address, uint16_t length);
// length 0 stands for 65536. Fails only when the part keeps toggling past the
// byte bound; the data is not read back.
bool JedecProgram(UnlockPair pair, uint32_t address, const uint8_t* source, uint16_t length);
// True once two consecutive reads agree in bit 6; false when maxPolls polls
// have all seen it toggle.
bool WaitToggleDone(uint32_t address, uint32_t maxPolls);
// The three-attempt autoselect of the GTK-type parts; no trace line, no
// reset (the rows that claim the part reset it afterwards).
uint16_t GtkIdentify();

// --- family rows -------------------------------------------------------------
// Each identify reads the id with its command cycles and takes the part when
// the family row it is given claims the id (flash/part_table.h), with the
// erase parameters of the part's row.

// The id with the unlock pair 555h/AAAh, 555h/2AAh, 5555h/2AAAh or AAAh/555h.
void IdentifyJedec555Aaa(FamilyKey row);
void IdentifyJedec555(FamilyKey row);
void IdentifyJedec5555(FamilyKey row);
void IdentifyJedecAaa555(FamilyKey row);
// 5555h/2AAAh, then the part's block locks opened: sixteen lock registers
// 16 KB apart (a 256 KB part) or eight 64 KB apart (a 512 KB one).
void IdentifyJedecOpening16Locks(FamilyKey row);
void IdentifyJedecOpening8Locks(FamilyKey row);
// The GTK autoselect; the 256 KB part is then configured. The claimed part
// is left reading its array.
void IdentifyGtkConfigured(FamilyKey row);
void IdentifyGtk(FamilyKey row);

// erase and program of a row, one per unlock pair
bool JedecErase5555(uint32_t address, uint16_t length);
bool JedecErase555(uint32_t address, uint16_t length);
bool JedecErase555Aaa(uint32_t address, uint16_t length);
bool JedecEraseAaa555(uint32_t address, uint16_t length);
bool JedecProgram5555(uint32_t address, const uint8_t* source, uint16_t length);
bool JedecProgram555(uint32_t address, const uint8_t* source, uint16_t length);
bool JedecProgram555Aaa(uint32_t address, const uint8_t* source, uint16_t length);
bool JedecProgramAaa555(uint32_t address, const uint8_t* source, uint16_t length);

#endif
