// PCI configuration mechanism #1.
#include "hardware/pci.h"

#include "base/physical_access.h"

uint32_t PciConfigAddress(uint8_t bus, uint8_t devfn, uint8_t reg) {
  return kPciEnable | (static_cast<uint32_t>(bus) << 16) | (static_cast<uint32_t>(devfn) << 8) |
         static_cast<uint32_t>(reg & 0xFC);
}

uint16_t PciReadConfigWord(uint32_t address, uint8_t offset) {
  PortOut32(kPciAddressPort, address);
  return PortIn16(static_cast<uint16_t>(kPciDataPort + offset));
}

uint8_t PciReadConfigByte(uint8_t bus, uint8_t devfn, uint8_t reg) {
  PortOut32(kPciAddressPort, PciConfigAddress(bus, devfn, reg));
  return PortIn8(static_cast<uint16_t>(kPciDataPort + (reg & 3)));
}

void PciWriteConfigByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value) {
  PortOut32(kPciAddressPort, PciConfigAddress(bus, devfn, reg));
  PortOut8(static_cast<uint16_t>(kPciDataPort + (reg & 3)), value);
}
