#include "sim/bridge_ich.h"

namespace sim {

namespace {

constexpr uint8_t kBiosCntl = 0x4E;
constexpr uint8_t kBiosWe = 0x01;
constexpr uint8_t kBle = 0x02;
constexpr uint8_t kFwhDecEn1 = 0xE3;

constexpr AddressRange kLegacyBios{0x000E0000u, 0x000FFFFFu};
constexpr AddressRange kLowerHubRange{0xFF700000u, 0xFF7FFFFFu};

uint8_t revisionOf(uint16_t device) {
  // Steppings commonly found on boards; the flash path ignores them.
  switch (device) {
    case 0x2410:
      return 0x02;
    case 0x2440:
      return 0x05;
    case 0x24D0:
      return 0x02;
    default:
      return 0x01;
  }
}

ConfigSpaceFunction::Header ichHeader(uint16_t device) {
  ConfigSpaceFunction::Header h;
  h.vendor = 0x8086;
  h.device = device;
  h.command = 0x000F;          // I/O, memory, bus master, special cycles: fixed on
  h.commandWritable = 0x0140;  // parity error response, SERR# enable
  h.status = 0x0280;
  h.revision = revisionOf(device);
  h.classCode = kIsaBridgeClass;
  h.headerType = 0x80;  // IDE, SMBus, USB and AC'97 functions follow
  return h;
}

}  // namespace

IchBridge::IchBridge(uint16_t device)
    : BridgeFunction(ichHeader(device), kLpcMemCycleNs),
      decodesLowerMegabyte_(device == 0x24C0 || device == 0x24D0) {
  define(kBiosCntl, 0x00, kBiosWe | kBle);
  define(kFwhDecEn1, 0xFF, 0x7F);
}

void IchBridge::reset() {
  BridgeFunction::reset();
  smis_ = 0;
}

void IchBridge::onWrite(uint8_t r, uint8_t before) {
  if (r != kBiosCntl) return;
  uint8_t now = reg(kBiosCntl);
  // BLE is lock-once: software cannot clear it.
  if (before & kBle) now |= kBle;
  // With BLE set, a 0-to-1 change of BIOSWE raises an SMI, and the board's
  // SMI handler clears BIOSWE before the processor runs on.
  if ((now & kBle) && (now & kBiosWe) && !(before & kBiosWe)) {
    ++smis_;
    now &= static_cast<uint8_t>(~kBiosWe);
  }
  force(kBiosCntl, now);
}

bool IchBridge::decodes(uint32_t a) const {
  if (kLegacyBios.contains(a)) return true;  // follows bit 7, which is fixed on
  uint8_t enables = reg(kFwhDecEn1);
  for (unsigned n = 0; n < 8; ++n) {
    if (!(enables & (1u << n))) continue;
    uint32_t first = 0xFFC00000u + n * 0x80000u;
    if (inRangeOrRegisters(AddressRange{first, first + 0x7FFFFu}, a)) return true;
  }
  return decodesLowerMegabyte_ && inRangeOrRegisters(kLowerHubRange, a);
}

}  // namespace sim
