// The simulated PCI bus behind configuration mechanism #1, and the register
// file that every simulated PCI function is built on.
#ifndef PROMBURN_SIM_PCI_BUS_H
#define PROMBURN_SIM_PCI_BUS_H

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sim/device.h"

namespace sim {

constexpr uint16_t kPciAddressPort = 0x0CF8;
constexpr uint16_t kPciDataPort = 0x0CFC;

// A PCI function whose configuration space is a file of 256 byte registers.
// Every register has a reset value, a mask of the bits software can write and
// a mask of the bits that are cleared by writing 1 (status bits); bits outside
// both masks are read-only. Models describe their registers in the
// constructor and react to writes in onWrite.
class ConfigSpaceFunction : public PciFunction {
 public:
  uint8_t readConfig(uint8_t reg) override { return regs_[reg]; }
  void writeConfig(uint8_t reg, uint8_t value) override;
  void reset() override;

  uint8_t reg(uint8_t r) const { return regs_[r]; }
  uint16_t reg16(uint8_t r) const {
    return static_cast<uint16_t>(regs_[r] | regs_[static_cast<uint8_t>(r + 1)] << 8);
  }

  // The identification registers of the standard type 0 header.
  struct Header {
    uint16_t vendor = 0xFFFF;
    uint16_t device = 0xFFFF;
    uint16_t command = 0;          // reset value of 04h
    uint16_t commandWritable = 0;  // bits of 04h software can change
    uint16_t status = 0;           // reset value of 06h
    uint8_t revision = 0;
    uint32_t classCode = 0;  // base class, sub-class, programming interface
    uint8_t headerType = 0;  // bit 7: multi-function device
  };

 protected:
  explicit ConfigSpaceFunction(const Header& header);

  // Describes one register; call from the constructor.
  void define(uint8_t r, uint8_t resetValue, uint8_t writable, uint8_t writeOneClears = 0);
  void define16(uint8_t r, uint16_t resetValue, uint16_t writable, uint16_t writeOneClears = 0);

  // Called after a write has changed register r from before to regs_[r].
  virtual void onWrite(uint8_t r, uint8_t before) { (void)r, (void)before; }
  // Lets a model change a register regardless of its masks (hardware side).
  void force(uint8_t r, uint8_t value) { regs_[r] = value; }

 private:
  uint8_t regs_[256] = {};
  uint8_t resetValue_[256] = {};
  uint8_t writable_[256] = {};
  uint8_t writeOneClears_[256] = {};
};

// A function the flash path does not care about (a host bridge, an IDE or
// VGA function, an ISA bridge that no enable routine knows): its header and
// nothing else.
class PlainFunction : public ConfigSpaceFunction {
 public:
  explicit PlainFunction(const Header& header) : ConfigSpaceFunction(header) {}
};

// Configuration mechanism #1. CF8h is the 32-bit configuration address
// (bit 31 enable, 23-16 bus, 15-11 device, 10-8 function, 7-2 doubleword);
// only a doubleword access to CF8h reaches it, narrower accesses there are
// ordinary I/O that no device answers. CFCh to CFFh carry the bytes of the
// selected doubleword in 8-, 16- and 32-bit widths. With the enable bit clear,
// or when no function sits at the address, reads return all ones and writes
// are dropped.
class PciBus : public PortDevice {
 public:
  // The bus owns its functions. Returns the function for the caller's use.
  PciFunction* attach(uint8_t bus, uint8_t devfn, std::unique_ptr<PciFunction> function);
  PciFunction* function(uint8_t bus, uint8_t devfn) const;
  // Functions in configuration-address order (bus, then device/function).
  std::vector<PciFunction*> functions() const;

  // A configuration write that the board's firmware makes at every boot,
  // after the functions have come out of reset (a BIOS that locks its flash,
  // or turns a decode range off). Applied in the order added.
  void addFirmwareSetup(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value);

  uint32_t configAddress() const { return address_; }

  bool claims(uint16_t port) const override;
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override;

 private:
  PciFunction* selected() const;

  struct SetupWrite {
    uint8_t bus, devfn, reg, value;
  };

  uint32_t address_ = 0;
  std::vector<SetupWrite> setup_;
  std::map<uint16_t, std::unique_ptr<PciFunction>> functions_;  // key: bus << 8 | devfn
};

}  // namespace sim

#endif
