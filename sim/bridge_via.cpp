#include "sim/bridge_via.h"

namespace sim {

namespace {

// Ranges that register 43h adds to the always-decoded top 64 KB.
constexpr AddressRange kViaBit7{0xFFFE0000u, 0xFFFEFFFFu};
constexpr AddressRange kViaBit7Alias{0x000E0000u, 0x000EFFFFu};
constexpr AddressRange kViaBit6{0xFFF80000u, 0xFFFDFFFFu};
constexpr AddressRange kViaBit5{0xFFF00000u, 0xFFF7FFFFu};

// Identification of function 0. The command reset value (I/O, memory, bus
// master, stepping) and the revisions are those of commonly fitted steppings;
// nothing in the flash path depends on them.
ConfigSpaceFunction::Header viaHeader(uint16_t device, uint8_t revision) {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x1106;
  h.device = device;
  h.command = 0x0087;
  h.commandWritable = 0x0147;
  h.status = 0x0200;  // medium DEVSEL timing
  h.revision = revision;
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x80;  // IDE, USB, power management and audio follow
  return h;
}

bool decodesTop(uint32_t address) {
  return kTop64K.contains(address) || kBiosSegment.contains(address);
}

}  // namespace

Via686Bridge::Via686Bridge() : BridgeFunction(viaHeader(0x0686, 0x40), kIsaMemCycleNs) {
  define(0x40, 0x00, 0xFF);  // ISA bus control; bit 0 ROM write enable
  define(0x41, 0x00, 0xFF);
  define(0x42, 0x00, 0xFF);
  define(0x43, 0x00, 0xFF);  // ROM decode control
}

bool Via686Bridge::decodes(uint32_t a) const {
  uint8_t rom = reg(0x43);
  return decodesTop(a) || ((rom & 0x80) && (kViaBit7.contains(a) || kViaBit7Alias.contains(a))) ||
         ((rom & 0x40) && kViaBit6.contains(a));
}

Via8233Bridge::Via8233Bridge(uint16_t device)
    : BridgeFunction(viaHeader(device, 0x00), kLpcMemCycleNs) {
  define(0x40, 0x00, 0xFF);  // ISA bus control; bit 4 ROM write enable
  define(0x41, 0x00, 0xFF);
  define(0x42, 0x00, 0xFF);
  define(0x43, 0x00, 0xFF);  // ROM decode control
}

bool Via8233Bridge::decodes(uint32_t a) const {
  uint8_t rom = reg(0x43);
  if (decodesTop(a) || inRangeOrRegisters(kTop64K, a)) return true;
  if ((rom & 0x80) && (inRangeOrRegisters(kViaBit7, a) || kViaBit7Alias.contains(a))) return true;
  if ((rom & 0x40) && inRangeOrRegisters(kViaBit6, a)) return true;
  return (rom & 0x20) && inRangeOrRegisters(kViaBit5, a);
}

}  // namespace sim
