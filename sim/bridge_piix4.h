// Intel 82371AB PIIX4, function 0 (PCI-to-ISA bridge), flash on the X-bus.
//
//   4Ch IORT, ISA I/O recovery timer, 4Dh at reset: bus timing only, no
//       effect on the flash.
//   4Eh-4Fh XBCS, X-bus chip select, 0003h at reset:
//       bit 2 BIOSCS# write enable (0 = writes to the BIOS are blocked),
//       bit 6 lower BIOS enable: E0000h-EFFFFh and FFFE0000h-FFFEFFFFh,
//       bit 7 extended BIOS enable: FFF80000h-FFFDFFFFh,
//       bit 9 1-Meg extended BIOS enable: FFF00000h-FFF7FFFFh.
//       F0000h-FFFFFh and FFFF0000h-FFFFFFFFh are always decoded.
#ifndef PROMBURN_SIM_BRIDGE_PIIX4_H
#define PROMBURN_SIM_BRIDGE_PIIX4_H

#include "sim/bridge_base.h"

namespace sim {

class Piix4Bridge : public BridgeFunction {
 public:
  Piix4Bridge();

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return reg(0x4E) & 0x04; }
};

}  // namespace sim

#endif
