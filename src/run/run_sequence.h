// The run and its three ends.
#ifndef PROMBURN_RUN_RUN_SEQUENCE_H
#define PROMBURN_RUN_RUN_SEQUENCE_H

#include <stdint.h>

// One run of the program, from the screen set-up to one of the three ends.
[[noreturn]] void RunProgram();

// How a way of flashing asks the run to end. EndServiceThenFinish first
// ends the firmware service's session (Finish, when its parameter block is
// in use), then ends as FinishRun.
enum RunEnd : uint8_t {
  EndFinish,
  EndServiceThenFinish,
  EndCancel,
  EndQuit,
};
[[noreturn]] void EndRun(RunEnd end);

// Prints the pending message, closes the ROM file if one is open, removes
// the new file of a save that was not committed, exits with exitCode.
[[noreturn]] void FinishRun();
// Closes the ROM file if one is open, removes an uncommitted save's new
// file and exits with exitCode; prints nothing.
[[noreturn]] void CancelRun();
// Exits with exitCode at once, leaving any open file to the system.
[[noreturn]] void QuitRun();

#endif
