// The board's MAC code record: "$MA", a length byte (the whole record's
// size) and the code bytes. Found in a flash bank or image area at an even
// offset, and put into a new image's top bank (the service path keeps the
// board's record across a flash and rewrites it with option M:
// service/mac_update.h).
#ifndef PROMBURN_IMAGE_MAC_RECORD_H
#define PROMBURN_IMAGE_MAC_RECORD_H

#include <stdint.h>

#include "image/image_area.h"

const uint8_t kMacHeaderSize = 4;  // "$MA" and the length byte

struct MacRecordPlace {
  uint16_t offset;  // of the record's first byte in the area
  uint8_t length;   // its length byte
};

// The first record at an even offset whose 4-byte header lies inside the
// area. A record whose length byte is 0 counts as none and hides any later
// one. true: found, *place filled.
bool FindMacRecord(const ImageArea& area, MacRecordPlace* place);

// In the program pass, on the image's top bank: the kept record replaces
// the image's, the checksum is recomputed and the mark cleared.
void InsertMacRecord(const ImageArea& bank);

#endif
