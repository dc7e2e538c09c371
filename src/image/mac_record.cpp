// The MAC code record: the search, and the board's record put into a new
// image.
#include "image/mac_record.h"

#include "base/run_state.h"
#include "image/boot_checksum.h"

bool FindMacRecord(const ImageArea& area, MacRecordPlace* place) {
  AreaReader reader(area);
  for (uint32_t offset = 0; offset + kMacHeaderSize <= area.size; offset += 2) {
    if (reader.byte(offset) != '$' || reader.byte(offset + 1) != 'M') continue;
    if (reader.byte(offset + 2) != 'A') continue;
    const uint8_t length = reader.byte(offset + 3);
    if (length == 0) return false;
    place->offset = static_cast<uint16_t>(offset);
    place->length = length;
    return true;
  }
  return false;
}

// The image's record takes as many of pendingMacCode's bytes as its own
// length byte says (never more than pendingMacCode holds, never past the
// bank), and the verify is told exactly what was written.
void InsertMacRecord(const ImageArea& bank) {
  MacRecordPlace image;
  if (FindMacRecord(bank, &image)) {
    const uint16_t count = image.length > kMacRecordSize ? kMacRecordSize : image.length;
    g_run.macWrittenOffset = image.offset;
    g_run.macWrittenLength = AreaWrite(bank, image.offset, g_run.pendingMacCode, count);
  }
  StoreBootChecksum(bank);
  g_run.optionFlags &= static_cast<uint16_t>(~MacCode);
}
