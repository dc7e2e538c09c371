// --hostile: what a real machine may do that the friendly emulator does
// not, and the checker of segment limits that it needs.
//
// The emulator checks no segment limit in real mode; HostileDos keeps each
// segment register's hidden limit (set by a load in protected mode, kept
// by one in real mode: the watch on the platform routines reports both)
// and, with the limits mode, checks each data access against the limits
// of the segments its instruction may use (decoded once per instruction by
// capstone). Around each DOS or BIOS call the program makes, the other
// modes reset the limits or clobber registers as a real DOS may.
//
// A new mode: its flag in HostileModes, its name in HostileModesNamed and
// in --hostile's option (tools/promburn_dos.cpp), what it does here, and
// the README's paragraph on --hostile.
#ifndef PROMBURN_TOOLS_DOS_HOSTILE_H
#define PROMBURN_TOOLS_DOS_HOSTILE_H

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/machine.h"
#include "tools/dos/cpu.h"

namespace promburn_dos {

struct HostileModes {
  // A data access at an offset past its segment's limit faults, as a real
  // CPU's #GP (or #SS) does; the emulator itself checks no limit in real
  // mode.
  bool limits = false;
  // Every DOS and BIOS call comes back with 64 KB limits in DS, ES, FS and
  // GS, as after a disk cache, an XMS move or a BIOS disk routine that
  // passed through protected mode (implies limits).
  bool dosResetsLimits = false;
  // Every DOS and BIOS call comes back with other upper halves in EAX to
  // EDX, ESI, EDI and EBP and with interrupts enabled, as a TSR or BIOS
  // routine that uses 32-bit registers without saving them leaves them;
  // a DOS or BIOS call made with interrupts enabled after the program
  // disabled them is a fault.
  bool dosClobbers = false;
};

// The modes of --hostile's list: limits, dos-limits, clobber, all.
HostileModes HostileModesNamed(const std::vector<std::string>& names);

class HostileDos {
 public:
  explicit HostileDos(const HostileModes& modes) : modes_(modes) {}
  ~HostileDos() {
    if (capstone_ != 0) cs_close(&capstone_);
  }
  HostileDos(const HostileDos&) = delete;
  HostileDos& operator=(const HostileDos&) = delete;

  const HostileModes& modes() const { return modes_; }
  // Starts the instruction decoder when the limits are checked, for code in
  // the machine's conventional memory at low; false when it cannot start.
  bool start(const uint8_t* low);

  // From the watch on the platform routines: a move to CR0 and a load of
  // segment register sreg (by its number in the instruction set: ES, CS,
  // SS, DS, FS, GS) with a descriptor's limit in protected mode.
  void protectionChanged(bool enabled) { protectedMode_ = enabled; }
  void segmentLoaded(unsigned sreg, uint32_t limit) { limits_[sreg] = limit; }

  // Whether the data access at linear address keeps within its segment's
  // limit; a fault of the run when not. In real mode an access reaches
  // segment base + offset, and faults when the offset lies past the
  // segment's limit; it passes when it keeps within the limit of one of the
  // segments its instruction may use. Called on every access the limits
  // mode checks, so its common path (the instruction decoded already) is
  // inline.
  bool withinLimit(Cpu& cpu, uint32_t address, unsigned size) {
    if (protectedMode_ || cpu.finished()) return true;
    const uint8_t segments = accessSegments(cpu.accessPc());
    for (uint8_t left = segments; left != 0; left &= static_cast<uint8_t>(left - 1)) {
      const int r = __builtin_ctz(left);
      const uint32_t offset = address - static_cast<uint32_t>(cpu.reg16(kSegmentRegs[r])) * 16;
      if (offset <= limits_[r] && size - 1 <= limits_[r] - offset) return true;
    }
    pastLimit(cpu, address, segments);
    return false;
  }

  // Before and after each DOS or BIOS call the program makes (after: none
  // while DOS runs one of the program's handlers, nor once the run ended).
  void beforeServiceCall(Cpu& cpu, sim::Machine& machine);
  void afterServiceCall(Cpu& cpu, bool handlerRunning);

 private:
  // Segment registers by their number in the instruction set: ES, CS, SS,
  // DS, FS, GS.
  static constexpr int kSegmentRegs[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                          UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
  // The segment registers (a bit each, by number) that the memory accesses
  // of the instruction at linear address pc may go through, decoded once.
  uint8_t accessSegments(uint32_t pc) {
    // A toggle poll or a copy loop asks for one instruction many times over.
    if (pc == lastAccessPc_) return lastAccessSegments_;
    lastAccessPc_ = pc;
    auto known = accessSegments_.find(pc);
    if (known != accessSegments_.end()) return lastAccessSegments_ = known->second;
    return lastAccessSegments_ = decodeSegments(pc);
  }
  [[gnu::noinline]] uint8_t decodeSegments(uint32_t pc);
  [[gnu::noinline, gnu::cold]] void pastLimit(Cpu& cpu, uint32_t address, uint8_t segments);

  HostileModes modes_;
  // Each segment register's hidden limit.
  uint32_t limits_[6] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
  bool protectedMode_ = false;
  csh capstone_ = 0;
  const uint8_t* low_ = nullptr;  // conventional memory, where the code lies
  std::unordered_map<uint32_t, uint8_t> accessSegments_;
  uint32_t lastAccessPc_ = 0xffffffffu;
  uint8_t lastAccessSegments_ = 0;
};

}  // namespace promburn_dos

#endif
