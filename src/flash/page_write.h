// The page-write part driver (row B8): the part takes a 256-byte page after a
// three-cycle command and erases and programs it by itself, so there is no
// erase of its own.
#ifndef PROMBURN_FLASH_PAGE_WRITE_H
#define PROMBURN_FLASH_PAGE_WRITE_H

#include <stdint.h>

const uint16_t kPageSize = 0x100;

const uint16_t kPageWriteClaim = 0x46DA;  // the id the row claims
void PageWriteIdentifyB8();
// Touches nothing and succeeds: the page write erases.
bool PageWriteErase(uint32_t address, uint16_t length);
// length must be a whole number of pages (0 stands for 65536); any other
// length fails before anything is written. Fails when a page keeps toggling
// past the bound.
bool PageWriteProgram(uint32_t address, const uint8_t* source, uint16_t length);

#endif
