#include "platform/sim/native_run.h"

#include <csetjmp>

#include "platform/sim/native_state.h"
#include "platform/sim/program_data.h"
#include "run/run_sequence.h"
#include "sim/exit_status.h"

namespace sim {
namespace native {

Machine* g_machine = nullptr;

namespace {

std::jmp_buf g_leave;
int g_status = sim::kExitToolError;
std::string g_error;

}  // namespace

bool InRun() { return g_machine != nullptr; }

void StoreFault(int status, const std::string& message) {
  g_status = status;
  g_error = message;
}

void StoreCurrentFault() {
  try {
    throw;
  } catch (const MachineFault& fault) {
    StoreFault(fault.status, fault.message);
  } catch (const std::exception& e) {
    StoreFault(sim::kExitToolError, std::string("host error: ") + e.what());
  }
}

void LeaveWithStoredFault() { std::longjmp(g_leave, 1); }

void LeaveRun(int status, const char* message) {
  g_status = status;
  g_error = message;
  std::longjmp(g_leave, 1);
}

void CheckReset() {
  if (g_machine != nullptr && g_machine->resetRequested()) LeaveRun(3, "");
}

}  // namespace native

RunResult RunNative(Machine& machine) {
  using namespace native;
  Machine* outer = g_machine;
  g_machine = &machine;
  g_status = sim::kExitToolError;
  g_error.clear();
  bool started = false;
  machine.setProgramDataMapper(
      [](uint16_t offset, size_t size) { return ProgramDataAt(offset, size); });
  try {
    machine.beginRun();
    started = true;
  } catch (const MachineFault& fault) {
    StoreFault(fault.status, fault.message);
  } catch (const std::exception& e) {
    StoreFault(sim::kExitToolError, std::string("host error: ") + e.what());
  }
  if (started && setjmp(g_leave) == 0) RunProgram();
  RunResult result;
  result.status = g_status;
  result.error = g_error;
  g_machine = outer;
  return result;
}

}  // namespace sim
