// The direct save (flash to file) and the verify after the direct passes.
#ifndef PROMBURN_DIRECT_SAVE_VERIFY_H
#define PROMBURN_DIRECT_SAVE_VERIFY_H

#include <stdint.h>

const uint16_t kChunkSize = 0x2000;  // 8 KB, one half of the work area

// Copies the flash of the identified part's class size into the file named
// on the command line, through a new file that replaces it once complete.
// Leaves the outcome in the pending message; the caller ends the run.
void SaveFlashToFile();
// Compares the flash with the ROM file in 8 KB chunks, skipping the
// preserved range. true = match; on a mismatch the pending message holds the
// reason.
bool VerifyFlash();

#endif
