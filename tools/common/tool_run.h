// Running the program once on a simulated board, as promburn-sim and
// promburn-dos do: options in, board built, program run by the given
// runner, console, screen, trace, report and board state written out.
#ifndef PROMBURN_TOOLS_COMMON_TOOL_RUN_H
#define PROMBURN_TOOLS_COMMON_TOOL_RUN_H

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/machine.h"
#include "tools/common/tool_options.h"

namespace tools {

// Runs the program on a machine that is ready to start (board booted, drive,
// tail, keys and OEM number set) and says how it ended.
using ProgramRunner = std::function<sim::RunResult(sim::Machine&)>;

// The whole tool after option parsing; returns the exit status.
int RunTool(const std::string& toolName, const ToolOptions& options, const ProgramRunner& runner);

// Parses argv with the common options (plus --help) and runs the tool.
int ToolMain(const std::string& toolName, const std::string& description, int argc, char** argv,
             const ProgramRunner& runner);

// n with its thousands grouped by commas, as --report shows counts.
std::string Number(uint64_t n);

// What the machine counted during the run, as rows of the report.
std::vector<sim::ReportRow> MachineReport(sim::Machine& machine);

// The console bytes as a UTF-8 terminal shows them: code page 437 mapped,
// with BEL, BS, TAB, LF and CR kept as the controls DOS's console obeys.
std::string ConsoleForTerminal(const std::string& bytes);

// The file in a state folder that names the board the state was made on.
extern const char kStateBoardFile[];

}  // namespace tools

#endif
