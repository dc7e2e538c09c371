// What every simulated south bridge shares: it is a PCI function of class
// 060100h (PCI-to-ISA bridge) and it decides which memory cycles near the top
// of 4 GB reach the flash part (FlashDecode).
#ifndef PROMBURN_SIM_BRIDGE_BASE_H
#define PROMBURN_SIM_BRIDGE_BASE_H

#include <cstdint>

#include "sim/device.h"
#include "sim/pci_bus.h"

namespace sim {

constexpr uint32_t kIsaBridgeClass = 0x060100;

// Faults a board profile can give a bridge.
struct BridgeFaults {
  // The write-enable bits read back as set, but the bridge never passes a
  // write cycle to the flash.
  bool ignoreWriteEnable = false;
  // The write gate shuts for good (until reset) after this many write cycles
  // have gone through it, the way a periodic SMI handler that re-locks the
  // flash would; identification still works, the erase or program fails.
  // 0: never.
  uint64_t closesAfterWrites = 0;
};

// An inclusive physical address range.
struct AddressRange {
  uint32_t first;
  uint32_t last;
  bool contains(uint32_t a) const { return a >= first && a <= last; }
};

// The top 64 KB below 4 GB and its alias in the BIOS segment: every PC
// bridge decodes them from reset, or the processor could not fetch its first
// instruction.
constexpr AddressRange kTop64K{0xFFFF0000u, 0xFFFFFFFFu};
constexpr AddressRange kBiosSegment{0x000F0000u, 0x000FFFFFu};

// A firmware-hub or LPC part keeps its register space (block locks, general
// purpose inputs) 4 MB below its memory range; an LPC bridge forwards that
// image together with the range it belongs to.
constexpr uint32_t kRegisterSpaceOffset = 0x00400000u;

class BridgeFunction : public ConfigSpaceFunction, public FlashDecode {
 public:
  bool readDecoded(uint32_t address) const override { return decodes(address); }
  // The memory map asks this once for every write cycle to the flash, so the
  // count of passed writes lives here.
  bool writeEnabled(uint32_t address) const override {
    if (faults_.ignoreWriteEnable || !decodes(address) || !writeGateOpen(address)) return false;
    if (faults_.closesAfterWrites != 0 && passedWrites_ >= faults_.closesAfterWrites) return false;
    ++passedWrites_;
    return true;
  }
  uint64_t cycleNs() const override { return cycleNs_; }
  PageDecode pageDecode(uint32_t pageBase) const override {
    PageDecode page;
    page.read = decodes(pageBase);
    if (faults_.ignoreWriteEnable || !page.read || !writeGateOpen(pageBase)) {
      page.writes = PageWrites::kBlocked;
    } else {
      // A gate that shuts after some writes counts each one.
      page.writes = faults_.closesAfterWrites != 0 ? PageWrites::kAskEach : PageWrites::kPassed;
    }
    return page;
  }

  void setFaults(const BridgeFaults& faults) { faults_ = faults; }
  void reset() override {
    ConfigSpaceFunction::reset();
    passedWrites_ = 0;
  }

 protected:
  BridgeFunction(const Header& header, uint64_t cycleNs)
      : ConfigSpaceFunction(header), cycleNs_(cycleNs) {}

  // Whether the bridge passes a memory cycle at the address to the flash.
  virtual bool decodes(uint32_t address) const = 0;
  // Whether the bridge's write-enable bits let a write at a decoded address
  // through.
  virtual bool writeGateOpen(uint32_t address) const = 0;

  // Helper for LPC bridges: address lies in range or in its register-space
  // image 4 MB below.
  static bool inRangeOrRegisters(const AddressRange& range, uint32_t address) {
    return range.contains(address) ||
           AddressRange{range.first - kRegisterSpaceOffset, range.last - kRegisterSpaceOffset}
               .contains(address);
  }

 private:
  uint64_t cycleNs_;
  BridgeFaults faults_;
  mutable uint64_t passedWrites_ = 0;
};

// An ISA bridge that no enable routine knows (vendor and device from the
// board profile): it decodes the top 64 KB the way every bridge does after
// reset and has no write-enable bit that anyone could set.
class GenericBridge : public BridgeFunction {
 public:
  GenericBridge(uint16_t vendor, uint16_t device, uint8_t revision);

 protected:
  bool decodes(uint32_t address) const override;
  bool writeGateOpen(uint32_t) const override { return false; }
};

}  // namespace sim

#endif
