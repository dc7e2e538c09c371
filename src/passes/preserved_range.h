// Preserved boot block and NVRAM ranges, the EC BIOS area test and the
// progress line shared by both ways of flashing.
#ifndef PROMBURN_PASSES_PRESERVED_RANGE_H
#define PROMBURN_PASSES_PRESERVED_RANGE_H

#include <stdint.h>

void SetPreservedRange(uint32_t bootBlockSize, uint32_t nvramSize);
// The two size lines and the separator, then SetPreservedRange.
void ShowFlashInformation(uint32_t bootBlockSize, uint32_t nvramSize);
// Prints the progress template: CR, 32 dots, CR.
void PrintProgressLine();
// For the 4 KB block at distance d: may print one progress mark; true when
// the block is to be worked on, false when it is preserved and skipped.
bool BlockDecision(uint32_t distance);
bool InEcRange(uint32_t distance);
// Whether the 4 KB block at distance d is preserved: the passes skip it
// (BlockDecision) and the verifies do not compare it. Changes nothing and
// prints nothing.
bool PreservedBlock(uint32_t distance);

#endif
