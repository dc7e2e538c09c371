// promburn-sim: the native build of the program, run on a simulated PC.
#include "platform/sim/native_run.h"
#include "tools/common/tool_run.h"

int main(int argc, char** argv) {
  return tools::ToolMain(
      "promburn-sim",
      "Runs PROMBURN (native build) on a simulated PC.\n"
      "Exit status: the program's exit code (0/1); 3 when the machine restarted;\n"
      "2 for an error of this tool; 4 and up for a fault of the machine (4 a forbidden\n"
      "access, 5 a wait that cannot end, 6 a run past the bus-cycle budget);\n"
      "9 when --power-cut-after cut the power; 10 when DOS ended the program (Ctrl-C,\n"
      "or a critical error's Abort).",
      argc, argv, [](sim::Machine& m) { return sim::RunNative(m); });
}
