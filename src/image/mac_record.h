// The board's MAC code record: "$MA", a length byte (the whole record's
// size) and the code bytes. Found in a flash bank or image area at an even
// offset; carried from the board's flash into a new image, and rewritten
// with the code given on the command line (option M).
#ifndef PROMBURN_IMAGE_MAC_RECORD_H
#define PROMBURN_IMAGE_MAC_RECORD_H

#include <stdint.h>

#include "image/image_area.h"

struct MacRecordPlace {
  uint16_t offset;  // of the record's first byte in the area
  uint8_t length;   // its length byte
};

// The first record at an even offset whose 4-byte header lies inside the
// area. A record whose length byte is 0 counts as none and hides any later
// one. true: found, *place filled.
bool FindMacRecord(const ImageArea& area, MacRecordPlace* place);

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

// In the program pass, on the image's top bank: the kept record replaces
// the image's, the checksum is recomputed and the mark cleared.
void InsertMacRecord(const ImageArea& bank);

// Option M: rewrites the board's record with pendingMacCode through the
// service. pendingMessage holds the outcome.
void UpdateMacCode();

#endif
