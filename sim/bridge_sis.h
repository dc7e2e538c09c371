// SiS PCI-to-ISA/LPC bridge 1039:0008 with an IT87-series Super I/O beside
// it. The flash part's write enable passes through three gates:
//
//   40h BIOS control, 00h at reset: bit 0 BIOS write cycles forwarded.
//   45h ROM decode control, 80h at reset: bit 7 set limits the BIOS decode
//       to the top 128 KB (FFFE0000h-FFFFFFFFh and E0000h-FFFFFh, the reset
//       state); with bit 7 clear, bit 6 adds the extended range
//       FFF80000h-FFFDFFFFh and its register space.
//   Super I/O register 24h bit 2: the flash part's write-enable line.
//
// The exact bit names could not be checked against a SiS datasheet; the
// model keeps the roles that the board's enable sequence relies on.
#ifndef PROMBURN_SIM_BRIDGE_SIS_H
#define PROMBURN_SIM_BRIDGE_SIS_H

#include "sim/bridge_base.h"
#include "sim/super_io.h"

namespace sim {

class SisBridge : public BridgeFunction {
 public:
  // superIo: the board's Super I/O, or null when the board has none (then
  // no write ever reaches the flash).
  explicit SisBridge(const SuperIo* superIo);

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t address) const override;

 private:
  const SuperIo* superIo_;
};

}  // namespace sim

#endif
