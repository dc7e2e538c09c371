// The processor events that the native platform reports itself (cli, sti,
// hlt, the SMI port write, the flat-mode switch, and the machine status
// word on a board whose processor runs in virtual-8086 mode), taken here
// from the instructions of the program's own platform routines (found in
// the function map, tools/dos/function_map.h): the code hook runs only on
// them, before each of their instructions.
//
// What it sees goes to the machine (its CPU state and trace), to the
// hostile checker (segment limits, protection on or off) and, for hlt and
// the SMI port write, to the emulator's run loop and port hook.
#ifndef PROMBURN_TOOLS_DOS_ROUTINE_WATCH_H
#define PROMBURN_TOOLS_DOS_ROUTINE_WATCH_H

#include <unicorn/unicorn.h>

#include <cstdint>

#include "sim/machine.h"
#include "tools/dos/cpu.h"
#include "tools/dos/hostile.h"

namespace promburn_dos {

class RoutineWatch {
 public:
  RoutineWatch(Cpu& cpu, sim::Machine& machine, HostileDos& hostile)
      : cpu_(cpu), m_(machine), hostile_(hostile) {}

  // The code hook (UC_HOOK_CODE), with this object as its user data.
  static void hookCode(uc_engine*, uint64_t address, uint32_t size, void* self);

  // Whether a hlt stopped the emulation; cleared before each start.
  bool halted() const { return halted_; }
  void clearHalted() { halted_ = false; }
  // Whether an OUT of size bytes is SmiPortWrite's, which goes to the
  // machine as an SMI with the register frame: the next 16-bit OUT after
  // the routine's out dx, ax. Asked by the port hook for every OUT.
  bool takeSmiOut(int size) {
    if (!smiPending_ || size != 2) return false;
    smiPending_ = false;
    return true;
  }

 private:
  void watchInstruction(uint64_t address);
  void onMoveToCr0(uint32_t value);
  void onLoadSegment(unsigned sreg, uint16_t selector);
  // The descriptor at selector in the GDT: false when there is none.
  bool descriptor(uint16_t selector, uint32_t* base, uint32_t* limit, bool* writableData);
  bool flatDescriptor(uint16_t selector);

  Cpu& cpu_;
  sim::Machine& m_;
  HostileDos& hostile_;
  bool halted_ = false;
  bool smiPending_ = false;
  // The register an smsw just wrote, to be shown with protection enabled.
  int mswTarget_ = -1;
  bool mswWide_ = false;
  // Flat-mode switch: which of DS and ES were loaded with a 4 GB descriptor
  // while protection was enabled.
  bool dsFlat_ = false;
  bool esFlat_ = false;
};

}  // namespace promburn_dos

#endif
