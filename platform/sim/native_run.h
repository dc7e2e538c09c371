// Runs the native build of the program once on a simulated machine.
#ifndef PROMBURN_PLATFORM_SIM_NATIVE_RUN_H
#define PROMBURN_PLATFORM_SIM_NATIVE_RUN_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/exit_status.h"
#include "sim/machine.h"

namespace sim {

// One counter of a run's report: the label --report shows it by, its key
// in --report-json, its value there (a number) and the text --report
// shows after the label.
struct ReportRow {
  std::string label;
  std::string key;
  nlohmann::json value;
  std::string text;
};

struct RunResult {
  // The program's exit code (0 or 1); 3 when the machine restarted instead
  // of exiting; 2, or 4 and up, for a host-side fault (see error).
  int status = sim::kExitToolError;
  std::string error;
  // Rows the runner itself adds to the report, after the machine's.
  std::vector<ReportRow> report;
};

// Binds the core's DOS and physical-access interfaces to the machine, runs
// the program from its initial state and returns how it ended. The console
// bytes, screen, trace and board state are left in the machine.
RunResult RunNative(Machine& machine);

}  // namespace sim

#endif
