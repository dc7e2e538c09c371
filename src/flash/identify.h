// Identification of the flash part, the vendor line and the ROM size check.
#ifndef PROMBURN_FLASH_IDENTIFY_H
#define PROMBURN_FLASH_IDENTIFY_H

#include <stdint.h>

// Tries the rows of table A, then the tried rows of table B, until a
// family's identify claims the id: sets g_flashId, romSizeCode ('2' for
// table A, '3' for table B, FFh for none) and identifiedFamily.
void IdentifyFlashPart();
// The vendor line: "Unknow Flash" for an id the table does not name, which
// is then taken as 0000h (a part a family serves is flashed all the same).
void ShowFlashPart();
// Stores expectedRomSize; true when romFileSize equals it.
bool CheckRomFileSize();

#endif
