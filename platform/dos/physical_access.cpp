// Physical memory and I/O ports on a real PC in real mode.
//
// Below 1 MB an address is reached as segment:offset (segment = address / 16),
// which works before and after flat mode. Above 1 MB it is reached through
// FS = 0 and the 32-bit address as offset, which works only once FS carries
// the 4 GB limit that PlatformLoadFlatSegments (flat_switch.S) leaves in it.
#include "base/physical_access.h"

#include "platform/dos/far_memory.h"

namespace {

const uint32_t kFirstMegabyte = 0x100000;

inline uint16_t SegmentOf(uint32_t address) {
  return address < kFirstMegabyte ? static_cast<uint16_t>(address >> 4) : 0;
}

inline uint32_t OffsetOf(uint32_t address) {
  return address < kFirstMegabyte ? (address & 0xf) : address;
}

// The byte accesses below 1 MB, out of the flash loops' way.
[[gnu::noinline, gnu::cold]] uint8_t LowRead8(uint32_t address) {
  return FarRead8(SegmentOf(address), OffsetOf(address));
}

[[gnu::noinline, gnu::cold]] void LowWrite8(uint32_t address, uint8_t value) {
  FarWrite8(SegmentOf(address), OffsetOf(address), value);
}

}  // namespace

// The byte accesses of the flash loops and the toggle-bit wait are what a
// flash makes on every bus cycle. The DOS build is linked with link-time
// optimisation, which inlines these into the core's loops (always_inline):
// a cycle of the flash, above 1 MB, is then a compare, a segment load and
// the access, and the loops make no call per cycle and keep their counters
// in registers. Every other byte access is a call of one routine, which
// keeps the program small. (GCC warns that an always_inline function that
// is not declared inline might not be inlinable: the core declares it as a
// plain function, and in a build without link-time optimisation it is one.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

__attribute__((always_inline)) uint8_t PhysRead8Inline(uint32_t address) {
  if (__builtin_expect(address < kFirstMegabyte, 0)) return LowRead8(address);
  return FarRead8(0, address);
}

__attribute__((always_inline)) void PhysWrite8Inline(uint32_t address, uint8_t value) {
  if (__builtin_expect(address < kFirstMegabyte, 0)) {
    LowWrite8(address, value);
  } else {
    FarWrite8(0, address, value);
  }
}

__attribute__((noinline)) uint8_t PhysRead8(uint32_t address) { return PhysRead8Inline(address); }

__attribute__((noinline)) void PhysWrite8(uint32_t address, uint8_t value) {
  PhysWrite8Inline(address, value);
}

// The address test and the segment load are made once per wait, not per
// read.
__attribute__((always_inline)) bool PhysToggleSettles(uint32_t address, uint32_t maxPolls) {
  if (maxPolls == 0) return false;
  return FarToggleSettles(SegmentOf(address), OffsetOf(address), maxPolls);
}

// The same for the firmware hub's status wait.
__attribute__((always_inline)) bool PhysStatusReady(uint32_t address, uint8_t command,
                                                    uint32_t maxPolls, uint8_t* status) {
  if (maxPolls == 0) return false;
  return FarStatusReady(SegmentOf(address), OffsetOf(address), command, maxPolls, status);
}

__attribute__((always_inline)) bool PhysJedecProgram(uint32_t unlock1, uint32_t unlock2,
                                                     uint32_t address, const uint8_t* source,
                                                     uint32_t count, uint32_t maxPolls) {
  return FarJedecProgram(unlock1, unlock2, address, source, count, maxPolls);
}

__attribute__((always_inline)) bool PhysSdpProgram(uint32_t address, const uint8_t* source,
                                                   uint32_t count, uint32_t maxPolls) {
  return FarSdpProgram(address, source, count, maxPolls);
}

__attribute__((always_inline)) bool PhysProgramWithStatus(uint32_t address, const uint8_t* source,
                                                          uint32_t count, uint8_t first,
                                                          uint8_t command, uint32_t maxPolls,
                                                          uint8_t* status) {
  return FarProgramWithStatus(address, source, count, first, command, maxPolls, status);
}

__attribute__((always_inline)) uint32_t PhysRead32Inline(uint32_t address) {
  return FarRead32(SegmentOf(address), OffsetOf(address));
}

#pragma GCC diagnostic pop

uint16_t PhysRead16(uint32_t address) { return FarRead16(SegmentOf(address), OffsetOf(address)); }

uint32_t PhysRead32(uint32_t address) { return PhysRead32Inline(address); }

void PhysWrite32(uint32_t address, uint32_t value) {
  FarWrite32(SegmentOf(address), OffsetOf(address), value);
}

// One byte read per byte, in ascending order, by one string move. A block
// that starts below 1 MB and crosses it runs on with the offset past 64 KB,
// which flat mode allows (before flat mode nothing above 1 MB is read).
void PhysReadBlock(uint32_t address, void* buffer, uint16_t count) {
  FarReadBlock(SegmentOf(address), OffsetOf(address), buffer, count);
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
