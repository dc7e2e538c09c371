// Runs the native build of the program once on a simulated machine.
#ifndef PROMBURN_PLATFORM_SIM_NATIVE_RUN_H
#define PROMBURN_PLATFORM_SIM_NATIVE_RUN_H

#include <string>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct RunResult {
  // The program's exit code (0 or 1); 3 when the machine restarted instead
  // of exiting; 2, or 4 and up, for a host-side fault (see error).
  int status = 2;
  std::string error;
  // Rows the runner itself adds to --report (name, value), after the
  // machine's.
  std::vector<std::pair<std::string, std::string>> report;
};

// Binds the core's DOS and physical-access interfaces to the machine, runs
// the program from its initial state and returns how it ended. The console
// bytes, screen, trace and board state are left in the machine.
RunResult RunNative(Machine& machine);

}  // namespace sim

#endif
