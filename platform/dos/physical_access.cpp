// Physical memory and I/O ports on a real PC in real mode.
//
// Below 1 MB an address is reached as segment:offset (segment = address / 16),
// which works before and after flat mode. Above 1 MB it is reached through
// ES = 0 and the 32-bit address as offset, which works only once ES carries
// the 4 GB limit that PlatformLoadFlatSegments (flat_switch.S) leaves in it.
#include "hardware/physical_access.h"

#include "platform/dos/far_memory.h"

namespace {

const uint32_t kFirstMegabyte = 0x100000;

inline uint16_t SegmentOf(uint32_t address) {
  return address < kFirstMegabyte ? static_cast<uint16_t>(address >> 4) : 0;
}

inline uint32_t OffsetOf(uint32_t address) {
  return address < kFirstMegabyte ? (address & 0xf) : address;
}

}  // namespace

uint8_t PhysRead8(uint32_t address) { return FarRead8(SegmentOf(address), OffsetOf(address)); }

uint16_t PhysRead16(uint32_t address) {
  return FarRead16(SegmentOf(address), OffsetOf(address));
}

uint32_t PhysRead32(uint32_t address) {
  return FarRead32(SegmentOf(address), OffsetOf(address));
}

void PhysWrite8(uint32_t address, uint8_t value) {
  FarWrite8(SegmentOf(address), OffsetOf(address), value);
}

void PhysWrite32(uint32_t address, uint32_t value) {
  FarWrite32(SegmentOf(address), OffsetOf(address), value);
}

// One byte read per byte, in ascending order, each address split on its own
// so that a block may cross the 1 MB line.
void PhysReadBlock(uint32_t address, void* buffer, uint16_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t a = address + i;
    out[i] = FarRead8(SegmentOf(a), OffsetOf(a));
  }
}

uint8_t PortIn8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint16_t PortIn16(uint16_t port) {
  uint16_t value;
  asm volatile("inw %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

uint32_t PortIn32(uint16_t port) {
  uint32_t value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void PortOut8(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PortOut16(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

void PortOut32(uint16_t port, uint32_t value) {
  asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

// The routines that promburn-dos watches: each stays a routine of its own
// (never inlined, cloned or dropped), in the section that the linker script
// keeps, so that the function map always names it.
#define PROMBURN_WATCHED __attribute__((noipa, used, section(".text.watched")))

PROMBURN_WATCHED void DisableInterrupts() { asm volatile("cli" : : : "memory"); }

PROMBURN_WATCHED void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

PROMBURN_WATCHED void HaltProcessor() { asm volatile("hlt" : : : "memory"); }

PROMBURN_WATCHED bool PlatformProtectionEnabled() {
  uint16_t msw;
  asm volatile("smsw %0" : "=r"(msw));
  return (msw & 1) != 0;
}
