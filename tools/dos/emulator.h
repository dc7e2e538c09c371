// promburn-dos's emulator: PROMBURN.COM run in a CPU emulator (Unicorn) in
// front of the simulated PC.
//
// The .COM is loaded at the DOS model's program segment behind a PSP that
// holds the command tail. Its int 21h, int 10h and int 2Fh calls and its
// calls of the XMS driver are served from the same DOS model and text
// screen as the native build's (tools/dos/dos_bridge.h); IN and OUT go to
// the machine's port bus; memory from A0000h up (text screen, BIOS
// segment, the flash window and the register space below it) goes through
// the machine's traced bus cycles. Conventional memory below A0000h is the
// machine's own bytes, untraced: up to the end of the program's code mapped
// as RAM, the rest served by callbacks (tools/dos/emulator.cpp, mapMemory).
// The processor events that the native platform reports itself come from
// the watch on the program's platform routines
// (tools/dos/routine_watch.h); --hostile makes the DOS and the CPU behave
// as a real machine may (tools/dos/hostile.h); the instruction budget and
// --report's rows are tools/dos/instruction_budget.h and
// tools/dos/report.h.
#ifndef PROMBURN_TOOLS_DOS_EMULATOR_H
#define PROMBURN_TOOLS_DOS_EMULATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/machine.h"
#include "tools/dos/function_map.h"
#include "tools/dos/hostile.h"

namespace promburn_dos {

struct EmulatorSettings {
  std::string comFile;
  uint64_t budget = 0;  // instructions
  // Whether --budget gave the budget (else it is the default, a guard
  // against a hang) and whether --report shows the counts.
  bool budgetGiven = false;
  bool report = false;
  // Whether promburn-dos makes the program's toggle-bit polls itself
  // (tools/dos/poll_loop.h); off, every poll is emulated.
  bool pollLoops = true;
  // Whether promburn-dos makes the program's string moves into its own
  // memory itself (tools/dos/string_move.h); off, every one is emulated.
  bool stringMoves = true;
  HostileModes hostile;
};

// Runs the program com (with the routines of its function map) on machine,
// which is ready to start, and says how it ended.
sim::RunResult RunCom(sim::Machine& machine, const std::vector<uint8_t>& com,
                      const PlatformRoutines& routines, const EmulatorSettings& settings);

}  // namespace promburn_dos

#endif
