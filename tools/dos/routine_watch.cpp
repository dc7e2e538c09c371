// The watch on the program's platform routines (see routine_watch.h).
#include "tools/dos/routine_watch.h"

namespace promburn_dos {

namespace {

// Decoded register operand of a ModRM byte with mod = 11.
int GprOf(unsigned rm) {
  static const int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                               UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
  return kRegs[rm & 7];
}

}  // namespace

void RoutineWatch::hookCode(uc_engine*, uint64_t address, uint32_t, void* p) {
  auto* self = static_cast<RoutineWatch*>(p);
  try {
    self->watchInstruction(address);
  } catch (const sim::MachineFault& f) {
    self->cpu_.fault(f);
  }
}

bool RoutineWatch::descriptor(uint16_t selector, uint32_t* base, uint32_t* limit,
                              bool* writableData) {
  uc_x86_mmr gdtr{};
  uc_reg_read(cpu_.engine(), UC_X86_REG_GDTR, &gdtr);
  if ((selector & 4) != 0 || selector < 8 || static_cast<uint32_t>(selector | 7) > gdtr.limit) {
    return false;
  }
  uint64_t at = gdtr.base + (selector & ~7u);
  if (at + 8 > kLowRamTop) return false;
  const uint8_t* d = m_.conventional() + at;
  *limit = d[0] | (d[1] << 8) | ((d[6] & 0x0f) << 16);
  if ((d[6] & 0x80) != 0) *limit = (*limit << 12) | 0xfff;
  *base = d[2] | (d[3] << 8) | (d[4] << 16) | (static_cast<uint32_t>(d[7]) << 24);
  *writableData = (d[5] & 0x80) != 0 && (d[5] & 0x18) == 0x10 && (d[5] & 0x02) != 0;
  return true;
}

bool RoutineWatch::flatDescriptor(uint16_t selector) {
  uint32_t base = 0, limit = 0;
  bool writableData = false;
  return descriptor(selector, &base, &limit, &writableData) && writableData && base == 0 &&
         limit == 0xffffffffu;
}

void RoutineWatch::onMoveToCr0(uint32_t value) {
  uint32_t cr0 = cpu_.reg(UC_X86_REG_CR0);
  hostile_.protectionChanged((value & 1) != 0);
  if ((cr0 & 1) == 0 && (value & 1) != 0) {
    dsFlat_ = false;
    esFlat_ = false;
  } else if ((cr0 & 1) != 0 && (value & 1) == 0) {
    // Back in real mode: DS and ES keep whatever limits they were given.
    if (dsFlat_ && esFlat_ && !m_.cpu().flat) {
      m_.cpu().flat = true;
      m_.trace().event("flat");
    }
  }
}

void RoutineWatch::onLoadSegment(unsigned sreg, uint16_t selector) {
  if ((cpu_.reg(UC_X86_REG_CR0) & 1) == 0) return;  // a real-mode load keeps the limit
  if (sreg == 0) esFlat_ = flatDescriptor(selector);
  if (sreg == 3) dsFlat_ = flatDescriptor(selector);
  uint32_t base = 0, limit = 0;
  bool writableData = false;
  if (sreg < 6 && descriptor(selector, &base, &limit, &writableData)) {
    hostile_.segmentLoaded(sreg, limit);
  }
}

// Called before each instruction of the watched platform routines.
void RoutineWatch::watchInstruction(uint64_t address) {
  if (mswTarget_ >= 0) {
    uint32_t msw = (cpu_.reg(UC_X86_REG_CR0) & 0xffff) | 1;
    if (mswWide_) {
      cpu_.setReg(mswTarget_, msw);
    } else {
      cpu_.setReg16(mswTarget_, static_cast<uint16_t>(msw));
    }
    mswTarget_ = -1;
  }
  const uint8_t* code = m_.conventional() + address;
  size_t i = 0;
  bool operand32 = false;
  while (i < 4 && (code[i] == 0x66 || code[i] == 0x67)) {
    if (code[i] == 0x66) operand32 = true;
    ++i;
  }
  uint8_t op = code[i];
  if (op == 0xfa) {
    m_.cpu().interruptsEnabled = false;
    m_.trace().event("cli");
  } else if (op == 0xfb) {
    m_.cpu().interruptsEnabled = true;
    m_.trace().event("sti");
  } else if (op == 0xf4) {
    m_.halt();
    halted_ = true;
  } else if (op == 0xef && !operand32) {
    smiPending_ = true;
  } else if (op == 0x0f && code[i + 1] == 0x22 && (code[i + 2] & 0xf8) == 0xc0) {
    onMoveToCr0(cpu_.reg(GprOf(code[i + 2])));
  } else if (op == 0x8e && (code[i + 1] & 0xc0) == 0xc0) {
    onLoadSegment((code[i + 1] >> 3) & 7, cpu_.reg16(GprOf(code[i + 1])));
  } else if (op == 0x0f && code[i + 1] == 0x01 && (code[i + 2] & 0xf8) == 0xe0 && m_.cpu().v86) {
    // smsw reg on a board whose processor runs in virtual-8086 mode: the
    // machine status word shows protection enabled. The instruction runs as
    // it is; its result is corrected before the next instruction.
    mswTarget_ = GprOf(code[i + 2]);
    mswWide_ = operand32;
  }
}

}  // namespace promburn_dos
