// The flash window and the identified part: the base of the window for the
// BIOS size code, and the id that identification found.
#ifndef PROMBURN_FLASH_FLASH_WINDOW_H
#define PROMBURN_FLASH_FLASH_WINDOW_H

#include <stdint.h>

const uint16_t kNoFlashId = 0xFFFF;
extern uint16_t g_flashId;  // manufacturer low, device high; set by a family's identify

void ResetIdentifyState();

// The BIOS size code's place in the running BIOS, F000h:F479h.
const uint16_t kBiosSizeCodeOffset = 0xF479;
// Base of the flash window for the BIOS size code at F000h:F479h.
uint32_t SizeCodeBase();
// Base for a size code digit (the same seven-entry table).
uint32_t SizeCodeBaseFor(uint8_t sizeCode);
// Whether the table has a row for the size code ('0' to '6').
bool SizeCodeHasBase(uint8_t sizeCode);

#endif
