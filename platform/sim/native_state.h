// What the native platform functions share: the machine of the current run
// and the way out of the run.
#ifndef PROMBURN_PLATFORM_SIM_NATIVE_STATE_H
#define PROMBURN_PLATFORM_SIM_NATIVE_STATE_H

#include <exception>
#include <string>

#include "sim/machine.h"

namespace sim {
namespace native {

// The machine RunNative is running on (null outside a run).
extern Machine* g_machine;
inline Machine& CurrentMachine() {
  // A platform function called outside RunNative has no machine to act on;
  // that is a fault of the host program, not of the program under test.
  if (g_machine == nullptr) std::terminate();
  return *g_machine;
}
// Whether RunNative is running the program.
bool InRun();

// Ends the run with a status and message (longjmp back into RunNative).
// Only frames without destructors may lie between here and RunNative.
[[noreturn]] void LeaveRun(int status, const char* message);
// Ends the run with the fault stored by StoreFault.
[[noreturn]] void LeaveWithStoredFault();
void StoreFault(int status, const std::string& message);

// Stores the fault of the exception being handled: a MachineFault as it
// stands, any other std::exception as a host error (status 2). Others are
// thrown on.
void StoreCurrentFault();

// Runs f (a call into the machine) and returns its result; a MachineFault or
// other host exception is caught here, inside the platform function, and
// ends the run, so that no C++ exception crosses the core's frames. The
// handler is one out-of-line call, so that the many small platform functions
// the program calls stay small.
template <class F>
decltype(auto) Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    StoreCurrentFault();
  }
  LeaveWithStoredFault();
}

// After a port write or a halt: a pulsed reset line ends the run (status 3).
[[noreturn]] void LeaveForReset();
inline void CheckReset() {
  if (g_machine != nullptr && g_machine->resetRequested()) LeaveForReset();
}

}  // namespace native
}  // namespace sim

#endif
