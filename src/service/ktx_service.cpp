// Discovery of the firmware's KTX flash service.
#include "service/ktx_service.h"

#include "hardware/physical_access.h"
#include "run/run_state.h"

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
    if (PhysRead32(kBiosSegmentBase + offset) == wanted) {
      *after = static_cast<uint16_t>(offset + 4);
      return true;
    }
  }
  return false;
}

bool FindService() {
  uint16_t after = 0;
  if (!FindBiosSignature("$KTX", &after)) return false;
  g_run.smiPort = PhysRead16(kBiosSegmentBase + after);
  return true;
}
