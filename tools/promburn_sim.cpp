// promburn-sim: the native build of the program, run on a simulated PC.
#include "platform/sim/native_run.h"
#include "sim/exit_status.h"
#include "tools/common/tool_run.h"

int main(int argc, char** argv) {
  return tools::ToolMain(
      "promburn-sim",
      "Runs PROMBURN (native build) on a simulated PC.\n" + sim::ExitStatusHelp(false), argc, argv,
      [](sim::Machine& m) { return sim::RunNative(m); });
}
