// The ROM file around a flash, for both ways of flashing: the whole-image
// read that comes before the first erase.
#ifndef PROMBURN_RUN_ROM_FILE_H
#define PROMBURN_RUN_ROM_FILE_H

#include <stdint.h>

// Reads the open ROM file once from its start, romFileSize bytes in 4 KB
// reads into the first 4 KB of the work area, and seeks back to the start.
// A read that DOS fails, or that returns fewer bytes than asked (a bad
// sector, a file that shrank since its size was taken), ends the run with
// "Read File Fail!". A flashing path calls it before its first erase, so a
// file that cannot be read whole leaves the flash as it was.
void ReadWholeRomFile();

#endif
