#include "sim/bridge_nvidia_mcp.h"

namespace sim {

namespace {

constexpr AddressRange kTop1M{0xFFF00000u, 0xFFFFFFFFu};

ConfigSpaceFunction::Header mcpHeader() {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x10DE;
  h.device = 0x01B2;
  h.command = 0x000F;
  h.commandWritable = 0x0000;
  h.status = 0x00A0;  // 66 MHz and fast back-to-back capable
  h.revision = 0xC3;  // a common stepping; the flash path ignores it
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x80;
  return h;
}

}  // namespace

NvidiaMcpBridge::NvidiaMcpBridge() : BridgeFunction(mcpHeader(), kLpcMemCycleNs) {
  // The other bits of 45h are plain storage as far as the flash is concerned.
  define(0x45, 0x00, 0xFF);
}

bool NvidiaMcpBridge::decodes(uint32_t a) const {
  return inRangeOrRegisters(kTop1M, a) || kBiosSegment.contains(a);
}

}  // namespace sim
