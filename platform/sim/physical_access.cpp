// The core's physical memory and port access on the simulated PC's bus.
#include "base/physical_access.h"

#include "platform/sim/native_state.h"
#include "sim/trace.h"

using sim::native::CheckReset;
using sim::native::CurrentMachine;
using sim::native::Guarded;

namespace {

[[gnu::noinline]] uint8_t FullRead8(uint32_t address) {
  return Guarded([&] { return CurrentMachine().memRead8(address); });
}

[[gnu::noinline]] uint32_t FullPortIn(uint16_t port, unsigned width) {
  return Guarded([&] { return CurrentMachine().portIn(port, width); });
}

[[gnu::noinline]] void FullPortOut(uint16_t port, uint32_t value, unsigned width) {
  Guarded([&] { CurrentMachine().portOut(port, value, width); });
}

// A status poll takes the machine's shortcut without a frame of its own,
// in PhysRead8 and inline in the toggle-bit wait (traced, it writes its
// line inline too).
[[gnu::always_inline]] inline uint8_t Read8(uint32_t address) {
  uint8_t value;
  if (sim::native::g_machine != nullptr && sim::native::g_machine->pollRead8(address, value))
    return value;
  return FullRead8(address);
}

}  // namespace

uint8_t PhysRead8(uint32_t address) { return Read8(address); }
uint8_t PhysRead8Inline(uint32_t address) { return Read8(address); }

// The polls that the machine says cannot settle are made at once.
[[gnu::noinline]] uint32_t BusyPolls(uint32_t address, uint32_t maxPolls) {
  const auto polls = static_cast<uint32_t>(CurrentMachine().busyTogglePolls(address, maxPolls));
  if (polls != 0) Guarded([&] { CurrentMachine().busyPolls(address, polls); });
  return polls;
}

bool PhysToggleSettles(uint32_t address, uint32_t maxPolls) {
  uint32_t poll = sim::native::g_machine != nullptr ? BusyPolls(address, maxPolls) : 0;
  for (; poll < maxPolls; ++poll) {
    const uint8_t first = Read8(address);
    const uint8_t second = Read8(address);
    if (((first ^ second) & 0x40) == 0) return true;
  }
  return false;
}

// The same for a status wait, the part busy through each poll.
[[gnu::noinline]] uint32_t BusyStatusPolls(uint32_t address, uint8_t command, uint32_t maxPolls,
                                           uint8_t* status) {
  const auto polls = static_cast<uint32_t>(CurrentMachine().busyStatusPolls(address, 2, maxPolls));
  if (polls != 0)
    *status = Guarded(
        [&] { return CurrentMachine().statusPolls(address, command, 0x00E0, 0x00, 2, polls); });
  return polls;
}

namespace {

// A write at address and the bus pause after it: two writes of 00h to
// port E0h.
void WriteAndPause(uint32_t address, uint8_t value) {
  PhysWrite8(address, value);
  PortOut8(0x00E0, 0x00);
  PortOut8(0x00E0, 0x00);
}

}  // namespace

bool PhysStatusReady(uint32_t address, uint8_t command, uint32_t maxPolls, uint8_t* status) {
  uint32_t poll =
      sim::native::g_machine != nullptr ? BusyStatusPolls(address, command, maxPolls, status) : 0;
  for (; poll < maxPolls; ++poll) {
    WriteAndPause(address, command);
    *status = Read8(address);
    if ((*status & 0x80) != 0) return true;
  }
  return false;
}

bool PhysJedecProgram(uint32_t unlock1, uint32_t unlock2, uint32_t address, const uint8_t* source,
                      uint32_t count, uint32_t maxPolls) {
  for (uint32_t i = 0; i < count; ++i) {
    PhysWrite8(unlock1, 0xAA);
    PhysWrite8(unlock2, 0x55);
    PhysWrite8(unlock1, 0xA0);
    PhysWrite8(address + i, source[i]);
    if (!PhysToggleSettles(address + i, maxPolls)) return false;
  }
  return true;
}

bool PhysSdpProgram(uint32_t address, const uint8_t* source, uint32_t count, uint32_t maxPolls) {
  for (uint32_t i = 0; i < count; ++i) {
    PhysWrite8(address + i, 0x10);
    PhysWrite8(address + i, source[i]);
    if (!PhysToggleSettles(address + i, maxPolls)) return false;
  }
  return true;
}

bool PhysProgramWithStatus(uint32_t address, const uint8_t* source, uint32_t count, uint8_t first,
                           uint8_t command, uint32_t maxPolls, uint8_t* status) {
  for (uint32_t i = 0; i < count; ++i) {
    WriteAndPause(address + i, first);
    WriteAndPause(address + i, source[i]);
    if (!PhysStatusReady(address + i, command, maxPolls, status)) return false;
  }
  return true;
}

uint16_t PhysRead16(uint32_t address) {
  return Guarded([&] { return CurrentMachine().memRead16(address); });
}

uint32_t PhysRead32(uint32_t address) {
  return Guarded([&] { return CurrentMachine().memRead32(address); });
}
uint32_t PhysRead32Inline(uint32_t address) { return PhysRead32(address); }

void PhysWrite8(uint32_t address, uint8_t value) {
  Guarded([&] { CurrentMachine().memWrite8(address, value); });
}
void PhysWrite8Inline(uint32_t address, uint8_t value) { PhysWrite8(address, value); }

void PhysWrite32(uint32_t address, uint32_t value) {
  Guarded([&] { CurrentMachine().memWrite32(address, value); });
}

// Byte by byte in ascending order, as the DOS build copies.
void PhysReadBlock(uint32_t address, void* buffer, uint16_t count) {
  Guarded([&] {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint16_t i = 0; i < count; ++i) out[i] = CurrentMachine().memRead8(address + i);
  });
}

// The delay writes and refresh-toggle reads take the machine's quiet port
// cycle without a frame of their own.
uint8_t PortIn8(uint16_t port) {
  uint32_t value;
  if (sim::native::g_machine != nullptr && sim::native::g_machine->quietPortIn(port, 1, value))
    return static_cast<uint8_t>(value);
  return static_cast<uint8_t>(FullPortIn(port, 1));
}

uint16_t PortIn16(uint16_t port) {
  return Guarded([&] { return static_cast<uint16_t>(CurrentMachine().portIn(port, 2)); });
}

uint32_t PortIn32(uint16_t port) {
  return Guarded([&] { return CurrentMachine().portIn(port, 4); });
}

// (A quiet port's device pulses no reset line.)
void PortOut8(uint16_t port, uint8_t value) {
  if (sim::native::g_machine != nullptr && sim::native::g_machine->quietPortOut(port, value, 1))
    return;
  FullPortOut(port, value, 1);
  CheckReset();
}

void PortOut16(uint16_t port, uint16_t value) {
  Guarded([&] { CurrentMachine().portOut(port, value, 2); });
  CheckReset();
}

void PortOut32(uint16_t port, uint32_t value) {
  Guarded([&] { CurrentMachine().portOut(port, value, 4); });
  CheckReset();
}

void DisableInterrupts() {
  Guarded([&] {
    CurrentMachine().cpu().interruptsEnabled = false;
    CurrentMachine().trace().event("cli");
  });
}

void EnableInterrupts() {
  Guarded([&] {
    CurrentMachine().cpu().interruptsEnabled = true;
    CurrentMachine().trace().event("sti");
  });
}

void HaltProcessor() {
  Guarded([&] { CurrentMachine().halt(); });
  CheckReset();
}

void SmiPortWrite(uint16_t port, uint16_t value, KtxRegisterFrame* frame) {
  Guarded([&] {
    sim::SmiRegisters regs;
    regs.eax = frame->eax;
    regs.ebx = frame->ebx;
    regs.ecx = frame->ecx;
    regs.edx = frame->edx;
    regs.esi = frame->esi;
    regs.edi = frame->edi;
    CurrentMachine().smi(port, value, regs);
    frame->eax = regs.eax;
    frame->ebx = regs.ebx;
    frame->ecx = regs.ecx;
    frame->edx = regs.edx;
    frame->esi = regs.esi;
    frame->edi = regs.edi;
  });
  CheckReset();
}

bool PlatformProtectionEnabled() { return CurrentMachine().cpu().v86; }

void PlatformLoadFlatSegments() {
  Guarded([&] {
    CurrentMachine().cpu().flat = true;
    CurrentMachine().trace().event("flat");
  });
}
