// PCI configuration space through configuration mechanism #1: a 32-bit
// configuration address at port CF8h, the data at CFCh to CFFh.
//
// Configuration address bits: 31 enable, 23-16 bus, 15-8 device/function
// (device x 8 + function), 7-2 doubleword register, 1-0 zero. Every operation
// writes the address anew; nothing is cached between operations.
#ifndef PROMBURN_HARDWARE_PCI_H
#define PROMBURN_HARDWARE_PCI_H

#include <stdint.h>

const uint32_t kPciEnable = 0x80000000u;
const uint16_t kPciAddressPort = 0x0CF8;
const uint16_t kPciDataPort = 0x0CFC;

// Writes address unchanged to CF8h and reads 16 bits from CFCh + offset
// (offset 0 to 2). An absent function reads FFFFh.
uint16_t PciReadConfigWord(uint32_t address, uint8_t offset);
// Byte register reg of bus/devfn: the doubleword at reg AND FCh, the byte
// port CFCh + (reg AND 3).
uint8_t PciReadConfigByte(uint8_t bus, uint8_t devfn, uint8_t reg);
void PciWriteConfigByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value);

// The configuration address of a byte register, as written to CF8h.
uint32_t PciConfigAddress(uint8_t bus, uint8_t devfn, uint8_t reg);

#endif
