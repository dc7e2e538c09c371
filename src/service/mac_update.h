// Through the firmware service: the board's MAC code record kept across a
// flash, and option M, which rewrites it with the code from the command
// line. Both hold the RomImageBuffer, a 64 KB DOS block beside the
// program's own 64 KB.
#ifndef PROMBURN_SERVICE_MAC_UPDATE_H
#define PROMBURN_SERVICE_MAC_UPDATE_H

#include <stdint.h>

// The RomImageBuffer (romImageBuffer, romImageBufferHeld). false: DOS gave
// no block.
bool AllocateImageBuffer();
void FreeImageBuffer();

enum CarryOutcome : uint8_t {
  CarryGoOn,
  CarryFailed,     // pendingMessage says why; nothing was erased
  CarryCancelled,  // Esc at the warning
};

// Before the erase pass, with the RomImageBuffer at bankSegment: the
// board's top bank is read and, when it holds a record, the record is kept
// in pendingMacCode (MacCode set as the carry-over mark), the image's top
// bank is read and its checksum checked, and the user is asked when the
// image has no record of its own.
CarryOutcome PrepareMacCarryOver(uint16_t bankSegment);

// Option M: rewrites the board's record with pendingMacCode through the
// service. pendingMessage holds the outcome.
void UpdateMacCode();

#endif
