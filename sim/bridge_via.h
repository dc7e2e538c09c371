// VIA south bridges: the VT82C686A/B (PCI-to-ISA bridge, function 0 of a
// multi-function device, flash on the X-bus) and the VT8233 family (VT8233,
// VT8233C, VT8235, VT8237: LPC interface bridges).
//
// Both keep the flash controls in two registers of function 0:
//   40h ISA bus control: bit 0 (686) or bit 4 (VT8233 family) ROM write enable.
//   43h ROM decode control, 00h at reset. The top 64 KB is always decoded;
//       bit 7 adds FFFE0000h-FFFEFFFFh (and its E0000h alias), bit 6 adds
//       FFF80000h-FFFDFFFFh. The VT8233 family also has bit 5 for
//       FFF00000h-FFF7FFFFh, the lower half of a 1 MB LPC part.
// The LPC bridges forward the register space of each decoded range as well.
#ifndef PROMBURN_SIM_BRIDGE_VIA_H
#define PROMBURN_SIM_BRIDGE_VIA_H

#include "sim/bridge_base.h"

namespace sim {

class Via686Bridge : public BridgeFunction {
 public:
  Via686Bridge();

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return reg(0x40) & 0x01; }
};

class Via8233Bridge : public BridgeFunction {
 public:
  // device: 3074h VT8233, 3109h VT8233C, 3177h VT8235, 3227h VT8237.
  explicit Via8233Bridge(uint16_t device);

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return reg(0x40) & 0x10; }
};

}  // namespace sim

#endif
