#include "sim/bridge_sis.h"

namespace sim {

namespace {

constexpr AddressRange kTop128K{0xFFFE0000u, 0xFFFFFFFFu};
constexpr AddressRange kTop128KAlias{0x000E0000u, 0x000FFFFFu};
constexpr AddressRange kExtended{0xFFF80000u, 0xFFFDFFFFu};

ConfigSpaceFunction::Header sisHeader() {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x1039;
  h.device = 0x0008;
  h.command = 0x000F;
  h.commandWritable = 0x0000;
  h.status = 0x0200;
  h.revision = 0x00;  // the revision differs between south bridges; none is relied on
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x80;
  return h;
}

}  // namespace

// The flash sits on LPC next to the Super I/O, so cycles cost LPC time.
SisBridge::SisBridge(const SuperIo* superIo)
    : BridgeFunction(sisHeader(), kLpcMemCycleNs), superIo_(superIo) {
  define(0x40, 0x00, 0xFF);
  define(0x45, 0x80, 0xFF);
}

bool SisBridge::decodes(uint32_t a) const {
  if (inRangeOrRegisters(kTop128K, a) || kTop128KAlias.contains(a)) return true;
  uint8_t rom = reg(0x45);
  return !(rom & 0x80) && (rom & 0x40) && inRangeOrRegisters(kExtended, a);
}

bool SisBridge::writeGateOpen(uint32_t) const {
  return (reg(0x40) & 0x01) && superIo_ && superIo_->flashWriteEnabled();
}

}  // namespace sim
