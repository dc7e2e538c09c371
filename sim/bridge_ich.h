// Intel I/O controller hubs: 82801AA (ICH), ICH2, ICH3-M, ICH3-S, ICH4 and
// ICH5. The LPC interface bridge is device 31 function 0; the flash is a
// firmware hub or LPC part.
//
//   4Eh BIOS_CNTL, 00h at reset:
//       bit 0 BIOSWE, BIOS write enable: 0 = only reads reach the flash.
//       bit 1 BLE, BIOS lock enable: once set it stays set until reset, and
//           from then on setting BIOSWE raises an SMI. The board firmware's
//           SMI handler answers by clearing BIOSWE again, so a locked board
//           never lets a write through.
//   E3h FWH_DEC_EN1, firmware hub decode enable 1, FFh at reset. Bit n (0 to
//       7) decodes the 512 KB range FFC00000h + n x 80000h and its register
//       space 4 MB below. Bit 7 (FFF80000h-FFFFFFFFh, FFB80000h-FFBFFFFFh and
//       E0000h-FFFFFh) is read-only 1: the boot block is always reachable.
//   ICH4 and ICH5 also forward the 1 MB firmware-hub range FF700000h-
//   FF7FFFFFh and its image 4 MB below, FF300000h-FF3FFFFFh, to the hub. Their
//   decode enable is on at reset and the program never changes it, so it is
//   modelled as fixed. A hub strapped to answer its register space 8 MB below
//   the top (the 3C20h part) is reached there.
#ifndef PROMBURN_SIM_BRIDGE_ICH_H
#define PROMBURN_SIM_BRIDGE_ICH_H

#include "sim/bridge_base.h"

namespace sim {

class IchBridge : public BridgeFunction {
 public:
  // device: 2410h 82801AA, 2440h ICH2, 248Ch ICH3-M, 2480h ICH3-S, 24C0h ICH4,
  // 24D0h ICH5.
  explicit IchBridge(uint16_t device);

  // SMIs raised by setting BIOSWE while BLE was set.
  unsigned biosWriteSmis() const { return smis_; }
  void reset() override;

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return reg(0x4E) & 0x01; }
  void onWrite(uint8_t r, uint8_t before) override;

 private:
  unsigned smis_ = 0;
  bool decodesLowerMegabyte_ = false;  // ICH4, ICH5
};

}  // namespace sim

#endif
