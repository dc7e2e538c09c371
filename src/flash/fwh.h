// The firmware hub driver (row B3): one-byte commands at any address of the
// part, a status register, 64 KB erase blocks, and block-lock registers in
// the register space below the memory window.
#ifndef PROMBURN_FLASH_FWH_H
#define PROMBURN_FLASH_FWH_H

#include <stdint.h>

#include "flash/part_table.h"

// Bounds of the ready wait, counted in polls. One poll is the 70h command
// write, its IoDelay of 2 (two ISA cycles of about 1 us) and the status read:
// about 3 us of bus time. A block erase takes about a second and a byte
// program about 10 us; the bounds leave a wide margin:
//   block erase:  5 s / 3 us per poll = 1,700,000 polls (rounded up)
//   byte program: 1 s / 3 us per poll =   340,000 polls (rounded up)
const uint32_t kFwhReadyPollsErase = 1700000;
const uint32_t kFwhReadyPollsByte = 340000;
// A lock register that does not read back 00h after this many writes is
// locked down until the next reset.
const uint8_t kFwhLockTries = 100;

void ResetFwhState();

// Reads the id with the read-identifier command at the size-code base; prints
// the identify-only trace line with the address word 0000.
uint16_t FwhIdentify();
// Opens the eight block locks for the claimed id. A block whose lock never
// opens is remembered: erase and program there fail without touching the part.
void OpenFwhLocks(uint16_t id);
// Bit k set: the lock of 64 KB block k (from the bottom of the 512 KB window)
// did not open.
uint8_t FwhLockedBlocks();

// --- the family row ----------------------------------------------------------
// The id; a part the row claims gets its locks opened.
void IdentifyFirmwareHub(FamilyKey row);
// Erases the whole 64 KB block that holds address; the length is not used.
bool FwhErase(uint32_t address, uint16_t length);
bool FwhProgram(uint32_t address, const uint8_t* source, uint16_t length);

#endif
