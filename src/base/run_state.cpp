// The one global state of a run and its initial values.
#include "base/run_state.h"

#include <stddef.h>

#include "base/dos_services.h"

static_assert(offsetof(RunState, workArea) == 0,
              "the transfer buffer must be the run state's first member, so that its data "
              "offset is kRunStateOffset in every build");
static_assert(kRunStateOffset + sizeof(RunState) + kMinStackSize <= 0x10000,
              "the run state and a 4 KB stack do not fit above kRunStateOffset in 64 KB: "
              "lower kRunStateOffset (src/base/run_state.h) or shrink the work area");

RunState g_run;

// Every field starts at zero (a null pointer, false, an empty name, an
// empty work area) except the few set after the clearing. The clearing is
// one block fill (the DOS build's is a rep stosd), not a loop over the
// bytes.
void ResetRunState() {
  __builtin_memset(&g_run, 0, sizeof g_run);
  g_run.optionFlags = kInitialOptionFlags;
  g_run.pendingMacCode[0] = '$';
  g_run.pendingMacCode[1] = 'M';
  g_run.pendingMacCode[2] = 'A';
  g_run.pendingMacCode[3] = 0x20;
  for (uint16_t i = 4; i < kMacRecordSize; ++i) g_run.pendingMacCode[i] = ' ';
  g_run.exitCode = 1;
  g_run.transferOffset = dos::DataOffsetOf(g_run.workArea);
}
