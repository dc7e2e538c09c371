// Identification of the flash part, the vendor line and the ROM size check.
#include "flash/identify.h"

#include "base/console.h"
#include "base/physical_access.h"
#include "base/run_state.h"
#include "flash/families.h"

uint16_t g_flashId;  // set by ResetIdentifyState

namespace {

const uint32_t kBiosSizeCodeAddress = 0x000FF479;  // F000h:F479h

const uint32_t kSizeCodeBases[7] = {
    0xFFFF0000,  // '0': 64 KB
    0xFFFE0000,  // '1': 128 KB
    0xFFFC0000,  // '2': 256 KB
    0xFFF80000,  // '3': 512 KB
    0xFFF00000,  // '4': 1 MB
    0xFFF00000,  // '5'
    0xFFF00000,  // '6'
};
// A size code outside '0' to '6' has no row. It is taken as the 512 KB base:
// the identify commands then still go to the top of the flash window, which
// every board decodes, rather than to an address computed from a stray byte.
const uint32_t kUnknownSizeCodeBase = 0xFFF80000;

// Rows B9 and B10 are never tried.
const uint8_t kTriedTableBRows = 9;

const char kMsgFlashPartVendor[] = "\n\rFlash Part Vendor : $";

}  // namespace

void ResetIdentifyState() { g_flashId = kNoFlashId; }

bool SizeCodeHasBase(uint8_t sizeCode) { return sizeCode >= '0' && sizeCode <= '6'; }

uint32_t SizeCodeBaseFor(uint8_t sizeCode) {
  if (!SizeCodeHasBase(sizeCode)) return kUnknownSizeCodeBase;
  return kSizeCodeBases[sizeCode - '0'];
}

uint32_t SizeCodeBase() { return SizeCodeBaseFor(PhysRead8(kBiosSizeCodeAddress)); }

void IdentifyFlashPart() {
  g_run.identifiedFamily = nullptr;
  for (uint8_t i = 0; i < kFamilyTableARows; ++i) {
    const FamilyTableEntry& row = kFamilyTableA[i];
    if (row.identify != nullptr) row.identify();
    if (g_flashId != kNoFlashId) {
      g_run.romSizeCode = '2';
      g_run.identifiedFamily = &row;
      return;
    }
  }
  for (uint8_t i = 0; i < kTriedTableBRows; ++i) {
    const FamilyTableEntry& row = kFamilyTableB[i];
    if (row.identify != nullptr) row.identify();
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
  const uint8_t manufacturer = static_cast<uint8_t>(g_flashId & 0xFF);
  const uint8_t device = static_cast<uint8_t>(g_flashId >> 8);
  // The end row takes part in the search, so FFFFh finds "Unknow Flash".
  for (uint8_t i = 0; i <= kFlashPartRows; ++i) {
    const FlashPartEntry& part = kFlashPartTable[i];
    if (part.manufacturer == manufacturer && part.device == device) {
      PrintMessage(part.name);
      return;
    }
  }
  // A part that a family serves but the table does not name is flashed all
  // the same: 0000h is not the "nothing identified" mark.
  PrintMessage(kFlashPartTable[kFlashPartRows].name);
  g_flashId = 0x0000;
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
