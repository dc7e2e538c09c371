#include "sim/bridge_st_client.h"

namespace sim {

namespace {

constexpr AddressRange kTop512K{0xFFF80000u, 0xFFFFFFFFu};
constexpr AddressRange kLegacyBios{0x000E0000u, 0x000FFFFFu};

ConfigSpaceFunction::Header stClientHeader() {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x100E;
  h.device = 0x55CC;
  h.command = 0x0007;
  h.commandWritable = 0x0000;
  h.status = 0x0200;
  h.revision = 0x00;
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x00;
  return h;
}

}  // namespace

StClientBridge::StClientBridge(const IndexPort* indexPort)
    : BridgeFunction(stClientHeader(), kIsaMemCycleNs), indexPort_(indexPort) {}

bool StClientBridge::decodes(uint32_t a) const {
  return kTop512K.contains(a) || kLegacyBios.contains(a);
}

}  // namespace sim
