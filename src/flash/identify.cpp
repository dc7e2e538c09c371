// Identification of the flash part, the vendor line and the ROM size check.
#include "flash/identify.h"

#include "base/console.h"
#include "base/physical_access.h"
#include "base/run_state.h"
#include "flash/families.h"
#include "flash/flash_window.h"
#include "flash/parts.h"

namespace {

const char kMsgFlashPartVendor[] = "\n\rFlash Part Vendor : $";

}  // namespace

void IdentifyFlashPart() {
  g_run.identifiedFamily = nullptr;
  for (uint8_t i = 0; i < kFamilyTableARows; ++i) {
    const FamilyTableEntry& row = kFamilyTableA[i];
    if (row.identify != nullptr) row.identify(row.key);
    if (g_flashId != kNoFlashId) {
      g_run.romSizeCode = '2';
      g_run.identifiedFamily = &row;
      return;
    }
  }
  for (uint8_t i = 0; i < kTriedTableBRows; ++i) {
    const FamilyTableEntry& row = kFamilyTableB[i];
    if (row.identify != nullptr) row.identify(row.key);
    if (g_flashId != kNoFlashId) {
      g_run.romSizeCode = '3';
      g_run.identifiedFamily = &row;
      return;
    }
  }
  g_run.romSizeCode = 0xFF;
}

void ShowFlashPart() {
  PrintMessage(kMsgFlashPartVendor);
  const FlashPartEntry& part = PartNamed(g_flashId);
  PrintMessage(part.name);
  // A part that a family serves but the table does not name is flashed all
  // the same: 0000h is not the "nothing identified" mark.
  if (&part == &kUnknownPart && g_flashId != kNoFlashId) g_flashId = 0x0000;
}

bool CheckRomFileSize() {
  uint32_t expected;
  switch (g_run.romSizeCode) {
    case '2':
      expected = 0x40000;
      break;
    case '3':
      expected = 0x80000;
      break;
    case '4':
      expected = 0x100000;
      break;
    case '5':
      expected = 0x60000;
      break;
    default:
      // '0', '1', '6', FFh and anything else have no expected size. The
      // expected size is stored as 0 and the sizes are reported different
      // even for an empty file, so the run never flashes against a size it
      // does not know.
      g_run.expectedRomSize = 0;
      return false;
  }
  g_run.expectedRomSize = expected;
  return g_run.romFileSize == expected;
}
