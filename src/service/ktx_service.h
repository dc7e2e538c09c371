// Discovery of the firmware's KTX flash service in the BIOS segment.
#ifndef PROMBURN_SERVICE_KTX_SERVICE_H
#define PROMBURN_SERVICE_KTX_SERVICE_H

#include <stdint.h>

const uint32_t kBiosSegmentBase = 0x000F0000;

// Looks for the 4 signature bytes at BIOS-segment offsets 0, 4, 8, ... up to
// FFF8h (a match at FFFCh does not count). Found: *after is the offset of the
// byte right after the signature and the result is true.
bool FindBiosSignature(const char* signature, uint16_t* after);

// Looks for "$KTX"; found: g_run.smiPort is the word that follows it.
bool FindService();

#endif
