// The flash part table, identification, the vendor line and the size check.
#ifndef PROMBURN_FLASH_IDENTIFY_H
#define PROMBURN_FLASH_IDENTIFY_H

#include <stdint.h>

const uint16_t kNoFlashId = 0xFFFF;
extern uint16_t g_flashId;  // manufacturer low, device high

const uint8_t kFlashNameLength = 17;
struct FlashPartEntry {
  uint8_t manufacturer;
  uint8_t device;
  // kFlashNameLength characters padded with blanks, then the '$' that ends
  // DOS text output; the NUL after it only makes the row a C++ string literal.
  char name[kFlashNameLength + 2];
};
const uint8_t kFlashPartRows = 48;  // and the end row (id FFFFh)
extern const FlashPartEntry kFlashPartTable[kFlashPartRows + 1];

void ResetIdentifyState();
// Base of the flash window for the BIOS size code at F000h:F479h.
uint32_t SizeCodeBase();
// Base for a size code digit (the same seven-entry table).
uint32_t SizeCodeBaseFor(uint8_t sizeCode);
// Whether the table has a row for the size code ('0' to '6').
bool SizeCodeHasBase(uint8_t sizeCode);
void IdentifyFlashPart();
void ShowFlashPart();
// Stores expectedRomSize; true when romFileSize equals it.
bool CheckRomFileSize();

#endif
