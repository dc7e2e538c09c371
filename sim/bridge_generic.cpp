#include "sim/bridge_base.h"

namespace sim {

GenericBridge::GenericBridge(uint16_t vendor, uint16_t device, uint8_t revision)
    : BridgeFunction(
          Header{vendor, device, 0x0007, 0x0007, 0x0200, revision, kIsaBridgeClass, 0x00},
          kIsaMemCycleNs) {}

bool GenericBridge::decodes(uint32_t address) const {
  return kTop64K.contains(address) || kBiosSegment.contains(address);
}

}  // namespace sim
