// nVIDIA MCP LPC bridge 10DE:01B2 (function 0 of the MCP's multi-function
// device). It decodes the top 1 MB below 4 GB for the LPC flash, and its
// register space 4 MB lower, from reset:
//
//   45h bit 0: BIOS ROM write enable, 0 at reset.
#ifndef PROMBURN_SIM_BRIDGE_NVIDIA_MCP_H
#define PROMBURN_SIM_BRIDGE_NVIDIA_MCP_H

#include "sim/bridge_base.h"

namespace sim {

class NvidiaMcpBridge : public BridgeFunction {
 public:
  NvidiaMcpBridge();

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return reg(0x45) & 0x01; }
};

}  // namespace sim

#endif
