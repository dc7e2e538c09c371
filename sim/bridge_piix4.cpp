#include "sim/bridge_piix4.h"

namespace sim {

namespace {

constexpr AddressRange kLowerBios{0xFFFE0000u, 0xFFFEFFFFu};
constexpr AddressRange kLowerBiosAlias{0x000E0000u, 0x000EFFFFu};
constexpr AddressRange kExtendedBios{0xFFF80000u, 0xFFFDFFFFu};
constexpr AddressRange kOneMegBios{0xFFF00000u, 0xFFF7FFFFu};

ConfigSpaceFunction::Header piix4Header() {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x8086;
  h.device = 0x7110;
  h.command = 0x0007;          // I/O, memory and bus master always on
  h.commandWritable = 0x0008;  // special cycle enable
  h.status = 0x0280;           // medium DEVSEL, fast back-to-back capable
  h.revision = 0x02;           // PIIX4M stepping
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x80;  // IDE, USB and power management follow
  return h;
}

}  // namespace

Piix4Bridge::Piix4Bridge() : BridgeFunction(piix4Header(), kIsaMemCycleNs) {
  define(0x4C, 0x4D, 0x7F);  // IORT: 8- and 16-bit I/O recovery times
  // XBCS: bit 3 and 4Fh bits 7-3 are reserved.
  define16(0x4E, 0x0003, 0x07F7);
}

bool Piix4Bridge::decodes(uint32_t a) const {
  uint16_t xbcs = reg16(0x4E);
  return kTop64K.contains(a) || kBiosSegment.contains(a) ||
         ((xbcs & 0x0040) && (kLowerBios.contains(a) || kLowerBiosAlias.contains(a))) ||
         ((xbcs & 0x0080) && kExtendedBios.contains(a)) ||
         ((xbcs & 0x0200) && kOneMegBios.contains(a));
}

}  // namespace sim
