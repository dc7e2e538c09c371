// Signatures in the running BIOS's segment.
#include "image/bios_segment.h"

#include "base/physical_access.h"

namespace {

uint32_t SignatureWord(const char* signature) {
  return static_cast<uint32_t>(static_cast<uint8_t>(signature[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(signature[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(signature[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(signature[3])) << 24;
}

}  // namespace

bool FindBiosSignature(const char* signature, uint16_t* after) {
  const uint32_t wanted = SignatureWord(signature);
  for (uint32_t offset = 0; offset < 0xFFFC; offset += 4) {
    if (PhysRead32Inline(kBiosSegmentBase + offset) == wanted) {
      *after = static_cast<uint16_t>(offset + 4);
      return true;
    }
  }
  return false;
}
