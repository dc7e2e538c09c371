// The sector-protected part driver: software data protection that is
// switched off and on by fixed read sequences, 256-byte sector erase and
// single-byte program with the part's own commands.
#ifndef PROMBURN_FLASH_SDP_H
#define PROMBURN_FLASH_SDP_H

#include <stdint.h>

#include "flash/part_table.h"

const uint16_t kSdpSectorSize = 0x100;

uint16_t SdpIdentify();
void SdpUnprotect();
void SdpProtect();

// --- the family row ----------------------------------------------------------
void IdentifySectorProtected(FamilyKey row);
// Erases length / 256 whole sectors from address up (length 0 stands for
// 65536; a remainder is dropped). Fails only when a sector keeps toggling past
// the erase bound.
bool SdpErase(uint32_t address, uint16_t length);
// Programs and reads back; fails when a byte differs or keeps toggling past
// the byte bound. The protection is switched on again on every way out.
bool SdpProgram(uint32_t address, const uint8_t* source, uint16_t length);

#endif
