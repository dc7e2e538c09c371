// The page-write part driver: the part takes a 256-byte page after a
// three-cycle command and erases and programs it by itself, so there is no
// erase of its own.
#ifndef PROMBURN_FLASH_PAGE_WRITE_H
#define PROMBURN_FLASH_PAGE_WRITE_H

#include <stdint.h>

#include "flash/part_table.h"

const uint16_t kPageSize = 0x100;

// The id with the 5555h/2AAAh cycles; the JEDEC driver's parameters are
// not touched: this part has no erase.
void IdentifyPageWrite(FamilyKey row);
// Touches nothing and succeeds: the page write erases.
bool PageWriteErase(uint32_t address, uint16_t length);
// length must be a whole number of pages (0 stands for 65536); any other
// length fails before anything is written. Fails when a page keeps toggling
// past the bound.
bool PageWriteProgram(uint32_t address, const uint8_t* source, uint16_t length);

#endif
