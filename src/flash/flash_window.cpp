// The flash window's base by the BIOS size code, and the identified id.
#include "flash/flash_window.h"

#include "base/physical_access.h"

uint16_t g_flashId;  // set by ResetIdentifyState

namespace {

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

}  // namespace

void ResetIdentifyState() { g_flashId = kNoFlashId; }

bool SizeCodeHasBase(uint8_t sizeCode) { return sizeCode >= '0' && sizeCode <= '6'; }

uint32_t SizeCodeBaseFor(uint8_t sizeCode) {
  if (!SizeCodeHasBase(sizeCode)) return kUnknownSizeCodeBase;
  return kSizeCodeBases[sizeCode - '0'];
}

uint32_t SizeCodeBase() {
  return SizeCodeBaseFor(PhysRead8(kBiosSegmentBase + kBiosSizeCodeOffset));
}
