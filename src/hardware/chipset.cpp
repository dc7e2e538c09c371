// Chipset table, bridge search and flash write enabling.
#include "hardware/chipset.h"

#include "base/console.h"
#include "base/fixed_table.h"
#include "base/messages.h"
#include "base/physical_access.h"
#include "base/run_state.h"
#include "hardware/cmos_delay.h"
#include "hardware/pci.h"

// Hand-aligned: one row a line, in table order.
// clang-format off
constexpr ChipsetEntry kChipsetTable[kChipsetRows + 1] = {
    {0x1106, 0x0686, EnableVia686, "VIA 686A/B Chipset     $"},
    {0x1106, 0x3074, EnableVia8233, "VIA VT8233 Chipset     $"},
    {0x1106, 0x3109, EnableVia8233, "VIA VT8233C Chipset    $"},
    {0x1106, 0x3177, EnableVia8233, "VIA VT8235 Chipset     $"},
    {0x1106, 0x3227, EnableVia8233, "VIA VT8237 Chipset     $"},
    {0x8086, 0x7110, EnablePiix4, "Intel PIIX4 Chipset    $"},
    {0x8086, 0x2410, EnableIntelIch, "Intel FW82801AA Chipset$"},
    {0x8086, 0x2440, EnableIntelIch, "Intel ICH2 Chipset     $"},
    {0x8086, 0x248C, EnableIntelIch, "Intel ICH3 Mobile      $"},
    {0x8086, 0x2480, EnableIntelIch, "Intel ICH3 Server      $"},
    {0x8086, 0x24C0, EnableIntelIch, "Intel ICH4             $"},
    {0x8086, 0x24D0, EnableIntelIch, "Intel ICH5             $"},
    {0x1039, 0x0008, EnableSis, "SiS Chipset            $"},
    {0x10DE, 0x01B2, EnableNvidiaMcp, "nVIDIA MCP Chipset     $"},
    {0x100E, 0x55CC, EnableStClient, "ST Client Chipset      $"},
    {kChipsetEndVendor, 0xFFFF, nullptr, "Unknow Chipset         $"},
};
// clang-format on

// The selection and the L list stop at the end row; the selection prints
// its name when no row matches.
static_assert(EndsWithItsOnlyEndRow(kChipsetTable,
                                    [](const ChipsetEntry& row) {
                                      return row.vendorId == kChipsetEndVendor;
                                    }),
              "the chipset table must end with its only vendor FFFFh row");
static_assert(EveryRow(kChipsetTable,
                       [](const ChipsetEntry& row) { return IsPaddedName(row.name); }),
              "every chipset name is 23 characters, left-aligned, and '$'");
static_assert(KeysDiffer(kChipsetTable,
                         [](const ChipsetEntry& row) {
                           return static_cast<uint32_t>(row.vendorId) << 16 | row.deviceId;
                         }),
              "a bridge id in two chipset rows would leave the second one unreachable");

uint32_t g_isaBridgeAddress;  // set by ResetChipsetState

namespace {

const char kChipsetVendorLine[] = "\n\rChipset Vendor : $";

uint8_t BridgeBus() { return static_cast<uint8_t>(g_isaBridgeAddress >> 16); }
uint8_t BridgeDevfn() { return static_cast<uint8_t>(g_isaBridgeAddress >> 8); }
// The bridge's address with register bits 00h, for its vendor and device ids.
uint32_t BridgeIdAddress() { return g_isaBridgeAddress & 0xFFFFFF00u; }

// Read-modify-write of a bridge register: (value AND mask) OR bits.
void ModifyBridgeRegister(uint8_t reg, uint8_t mask, uint8_t bits) {
  uint8_t value = PciReadConfigByte(BridgeBus(), BridgeDevfn(), reg);
  PciWriteConfigByte(BridgeBus(), BridgeDevfn(), reg, static_cast<uint8_t>((value & mask) | bits));
}

void SetBridgeBits(uint8_t reg, uint8_t bits) { ModifyBridgeRegister(reg, 0xFF, bits); }

void PausedOut(uint16_t port, uint8_t value) {
  PortOut8(port, value);
  IoRecoveryPause();
}

uint8_t PausedIn(uint16_t port) {
  uint8_t value = PortIn8(port);
  IoRecoveryPause();
  return value;
}

}  // namespace

void ResetChipsetState() { g_isaBridgeAddress = kNoIsaBridge; }

uint32_t FindIsaBridge(uint16_t classWord) {
  uint32_t found = kNoIsaBridge;
  for (uint32_t address = kFirstBridgeCandidate; address < kNoIsaBridge; address += 0x100) {
    if (PciReadConfigWord(address, 2) == classWord) {
      found = address;
      break;
    }
  }
  g_isaBridgeAddress = found;
  return found;
}

bool SelectChipset(uint16_t vendorId) {
  PrintMessage(kChipsetVendorLine);
  for (uint8_t row = 0; row < kChipsetRows; ++row) {
    const ChipsetEntry& entry = kChipsetTable[row];
    if (entry.vendorId != vendorId) continue;
    if (PciReadConfigWord(BridgeIdAddress(), 2) != entry.deviceId) continue;
    entry.enable();
    PrintMessage(entry.name);
    return true;
  }
  PrintMessage(kChipsetTable[kChipsetRows].name);
  return false;
}

bool RunChipsetStep() {
  if (FindIsaBridge(kIsaBridgeClass) == kNoIsaBridge) {
    g_run.pendingMessage = kMsgChipsetInitFailed;
    return false;
  }
  g_run.pendingMessage = kMsgChipsetNotSupported;
  return SelectChipset(PciReadConfigWord(BridgeIdAddress(), 0));
}

// --- enable routines ------------------------------------------------------------

void EnableVia686() {
  SetBridgeBits(0x43, 0xC0);  // ROM decode control: the top ranges
  SetBridgeBits(0x40, 0x01);  // ROM write enable
}

void EnableVia8233() {
  SetBridgeBits(0x43, 0xC0);  // ROM decode control: the top ranges
  SetBridgeBits(0x40, 0x10);  // ROM write enable
}

void EnablePiix4() {
  // X-Bus chip select (XBCS, 4Eh): lower BIOS enable, extended BIOS enable
  // and BIOSCS# write enable. Register 4Ch next to it is the ISA I/O recovery
  // timer and is left alone.
  SetBridgeBits(0x4E, 0xC4);
}

void EnableIntelIch() {
  SetBridgeBits(0x4E, 0x01);  // BIOS control: BIOS write enable
  SetBridgeBits(0xE3, 0xC0);  // firmware hub decode enable
}

void EnableSis() {
  SetBridgeBits(0x40, 0x01);
  ModifyBridgeRegister(0x45, 0x7F, 0x40);
  SuperIoModify();
}

void EnableNvidiaMcp() { SetBridgeBits(0x45, 0x01); }

void EnableStClient() {
  // Index 51h behind port 22h, bit 3 is the write protect. The index is
  // written once, before the read.
  PausedOut(0x22, 0x51);
  uint8_t value = PausedIn(0x23);
  PausedOut(0x23, static_cast<uint8_t>(value & 0xF7));
}

void SuperIoModify() {
  const uint16_t kIndex = 0x2E;
  const uint16_t kData = 0x2F;
  // The configuration-mode entry key.
  PausedOut(kIndex, 0x87);
  PausedOut(kIndex, 0x01);
  PausedOut(kIndex, 0x55);
  PausedOut(kIndex, 0x55);
  // Register 24h, bit 2: flash write enable.
  PausedOut(kIndex, 0x24);
  uint8_t value = PausedIn(kData);
  PausedOut(kData, static_cast<uint8_t>((value & 0xFB) | 0x04));
  // Configuration control register 02h, bit 1: leave configuration mode.
  PausedOut(kIndex, 0x02);
  PausedOut(kData, 0x02);
}
