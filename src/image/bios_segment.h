// The running BIOS's segment at F000h: the records that the firmware and
// the BIOS leave there are found by 4-byte signatures.
#ifndef PROMBURN_IMAGE_BIOS_SEGMENT_H
#define PROMBURN_IMAGE_BIOS_SEGMENT_H

#include <stdint.h>

#include "base/physical_access.h"

// Looks for the 4 signature bytes at BIOS-segment offsets 0, 4, 8, ... up to
// FFF8h (a match at FFFCh does not count). Found: *after is the offset of the
// byte right after the signature and the result is true.
bool FindBiosSignature(const char* signature, uint16_t* after);

#endif
