// The exit statuses of the host tools that run the program (promburn-sim
// and promburn-dos): the program's own exit code, then one status for each
// way a run can end otherwise. The tools' --help and the README's table say
// the same (tests/scenarios/tool_cli_test.cpp compares them).
#ifndef PROMBURN_SIM_EXIT_STATUS_H
#define PROMBURN_SIM_EXIT_STATUS_H

#include <string>

namespace sim {

enum ExitStatus : int {
  // 0 and 1 are the program's exit code: 0 after a verified flash.
  kExitToolError = 2,          // a bad option or profile, a state folder of another board
  kExitRestarted = 3,          // the machine restarted instead of exiting
  kExitForbiddenAccess = 4,    // an access the machine refuses
  kExitEndlessWait = 5,        // a wait that cannot end
  kExitCycleBudget = 6,        // past the bus-cycle budget
  kExitInstructionBudget = 7,  // promburn-dos: past its instruction budget
  kExitCpuFault = 8,           // promburn-dos: a CPU fault
  kExitPowerCut = 9,           // --power-cut-after cut the power
  kExitDosEnded = 10,          // DOS ended the program
};

struct ExitStatusText {
  int status;
  bool emulatorOnly;  // only promburn-dos ends so
  const char* meaning;
};
// Every status from 2 up, in order.
extern const ExitStatusText kExitStatusTexts[];
extern const int kExitStatusTextCount;

// The "Exit status:" lines of a tool's --help (emulator: promburn-dos's).
std::string ExitStatusHelp(bool emulator);

}  // namespace sim

#endif
