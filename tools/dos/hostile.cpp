// The hostile modes and their segment-limit checker (see hostile.h).
#include "tools/dos/hostile.h"

#include <algorithm>

#include "sim/exit_status.h"

namespace promburn_dos {

// Flags only accumulate, so the order of names and repeats don't matter, and an unknown name
// changes nothing. "dos-limits" also turns on the checker, since limits reset after a call show up
// only where accesses are checked.
HostileModes HostileModesNamed(const std::vector<std::string>& names) {
  HostileModes modes;
  for (const std::string& mode : names) {
    bool all = mode == "all";
    if (all || mode == "limits" || mode == "dos-limits") modes.limits = true;
    if (all || mode == "dos-limits") modes.dosResetsLimits = true;
    if (all || mode == "clobber") modes.dosClobbers = true;
  }
  return modes;
}

// Without the limits mode the decoder is never opened and its handle stays 0, which the destructor
// tests before closing. Detail must be on, because decodeSegments reads operands and register
// lists from it. The memory at low is kept by pointer and must outlive this object.
bool HostileDos::start(const uint8_t* low) {
  low_ = low;
  if (!modes_.limits) return true;
  return cs_open(CS_ARCH_X86, CS_MODE_16, &capstone_) == CS_ERR_OK &&
         cs_option(capstone_, CS_OPT_DETAIL, CS_OPT_ON) == CS_ERR_OK;
}

uint8_t HostileDos::decodeSegments(uint32_t pc) {
  // Bit n stands for segment register n in the order of kSegmentRegs and limits_, so counting
  // trailing zeros turns a bit back into an index: FS is 16, bit 4.
  auto bit = [](x86_reg r) -> uint8_t {
    switch (r) {
      case X86_REG_ES:
        return 1;
      case X86_REG_CS:
        return 2;
      case X86_REG_SS:
        return 4;
      case X86_REG_DS:
        return 8;
      case X86_REG_FS:
        return 16;
      case X86_REG_GS:
        return 32;
      default:
        return 0;
    }
  };
  uint8_t segments = 0;
  cs_insn* insn = nullptr;
  // An x86 instruction has at most 15 bytes; near the top of conventional memory fewer are
  // offered, so the decoder can't read beyond it. A pc above it gets no room and ends with all six
  // segments.
  size_t room = pc < kLowRamTop ? std::min<size_t>(15, kLowRamTop - pc) : 0;
  if (room != 0 && cs_disasm(capstone_, low_ + pc, room, pc, 1, &insn) == 1) {
    const cs_detail& d = *insn->detail;
    for (uint8_t i = 0; i < d.x86.op_count; ++i) {
      const cs_x86_op& op = d.x86.operands[i];
      if (op.type != X86_OP_MEM) continue;
      x86_reg segment = static_cast<x86_reg>(op.mem.segment);
      // With no segment named by the decoder, the processor's default applies: SS for a BP or SP
      // base, otherwise DS.
      if (segment == X86_REG_INVALID) {
        bool stack = op.mem.base == X86_REG_BP || op.mem.base == X86_REG_EBP ||
                     op.mem.base == X86_REG_SP || op.mem.base == X86_REG_ESP;
        segment = stack ? X86_REG_SS : X86_REG_DS;
      }
      segments |= bit(segment);
    }
    // The stack: the instructions that push or pop, as the decoder lists
    // them, and those it leaves out.
    bool stack = insn->id == X86_INS_IRET || insn->id == X86_INS_IRETD || insn->id == X86_INS_INT ||
                 insn->id == X86_INS_INT3 || insn->id == X86_INS_INTO || insn->id == X86_INS_RETF ||
                 insn->id == X86_INS_LEAVE || insn->id == X86_INS_ENTER;
    for (uint8_t i = 0; i < d.regs_read_count; ++i)
      stack = stack || d.regs_read[i] == X86_REG_SP || d.regs_read[i] == X86_REG_ESP;
    for (uint8_t i = 0; i < d.regs_write_count; ++i)
      stack = stack || d.regs_write[i] == X86_REG_SP || d.regs_write[i] == X86_REG_ESP;
    // Bits add up: a push of a word at [bx] yields DS and SS, 8 + 4 = 12, and withinLimit accepts
    // the access if either segment covers it.
    if (stack) segments |= bit(X86_REG_SS);
  }
  if (insn != nullptr) cs_free(insn, 1);
  // An instruction the decoder does not understand may use any segment.
  if (segments == 0) segments = 0x3f;
  // Kept by linear address for the whole run, so the mask holds only as long as the code bytes at
  // pc stay unchanged.
  accessSegments_.emplace(pc, segments);
  return segments;
}

// Reached once every candidate segment has refused the access; the report names just the
// lowest-numbered one. For a mask of 12 that is SS, hence a stack fault. With DS alone at 1000h,
// address 20010h is offset 10010h, past a limit of FFFFh.
void HostileDos::pastLimit(Cpu& cpu, uint32_t address, uint8_t segments) {
  static const char* const kNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  const int r = __builtin_ctz(segments);
  const uint32_t offset = address - static_cast<uint32_t>(cpu.reg16(kSegmentRegs[r])) * 16;
  const bool stack = r == 2;
  cpu.fault(sim::kExitCpuFault, std::string(stack ? "stack fault" : "general protection fault") +
                                    " (a real CPU's #" + (stack ? "SS" : "GP") + "): offset " +
                                    Hex(offset, 8) + " of " + kNames[r] + " past its limit " +
                                    Hex(limits_[r], 8) + ", at " + cpu.accessWhere());
}

// Compares two records of the interrupt state: the machine's, and the emulated CPU's own flag
// (200h in EFLAGS). They differ after afterServiceCall has set the flag behind the program's back.
void HostileDos::beforeServiceCall(Cpu& cpu, sim::Machine& machine) {
  if (modes_.dosClobbers && !machine.cpu().interruptsEnabled &&
      (cpu.reg(UC_X86_REG_EFLAGS) & 0x200) != 0) {
    // IP is already past the two-byte INT instruction, so 2 is subtracted to name the call itself.
    cpu.fault(sim::kExitForbiddenAccess,
              "a DOS or BIOS call at " + Hex(cpu.reg16(UC_X86_REG_CS), 4) + ":" +
                  Hex(static_cast<uint16_t>(cpu.reg16(UC_X86_REG_IP) - 2), 4) +
                  " with interrupts enabled, after the program disabled them");
  }
}

void HostileDos::afterServiceCall(Cpu& cpu, bool handlerRunning) {
  if (cpu.finished() || handlerRunning) return;
  if (modes_.dosResetsLimits) {
    // ES, DS, FS and GS; CS and SS keep their limits.
    for (int r : {0, 3, 4, 5}) limits_[r] = 0xffff;
  }
  if (modes_.dosClobbers) {
    for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                   UC_X86_REG_EDI, UC_X86_REG_EBP}) {
      // The low 16 bits survive because DOS and BIOS return results there: EAX 00123D02h becomes
      // A5A53D02h.
      cpu.setReg(id, 0xa5a50000u | (cpu.reg(id) & 0xffff));
    }
    cpu.setReg(UC_X86_REG_EFLAGS, cpu.reg(UC_X86_REG_EFLAGS) | 0x200);
  }
}

}  // namespace promburn_dos
