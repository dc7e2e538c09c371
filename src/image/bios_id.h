// The BIOS identity check (option K): the ROM file must carry the running
// BIOS's version identifier and must not be an older release.
#ifndef PROMBURN_IMAGE_BIOS_ID_H
#define PROMBURN_IMAGE_BIOS_ID_H

#include <stdint.h>

// Uses romFileName and romFileSize. false: the check failed and
// pendingMessage names why. The file is opened a second time as
// verifyFileHandle and closed again before the return.
bool CheckBiosTag();

// d1 x 100 + d2 x 10 + d3, each digit being its character minus '0' as an
// 8-bit value; characters that are not digits go through the same sum.
uint16_t ReleaseNumber(uint8_t d1, uint8_t d2, uint8_t d3);

#endif
