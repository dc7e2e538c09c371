// The one global state of a run and its initial values.
#include "run/run_state.h"

#include <stddef.h>

#include "run/dos_services.h"

static_assert(offsetof(RunState, workArea) == 0,
              "the transfer buffer must be the run state's first member, so that its data "
              "offset is kRunStateOffset in every build");
static_assert(kRunStateOffset + sizeof(RunState) + kMinStackSize <= 0x10000,
              "the run state and a 4 KB stack do not fit above kRunStateOffset in 64 KB: "
              "lower kRunStateOffset (src/run/run_state.h) or shrink the work area");

RunState g_run;

void ResetRunState() {
  g_run.optionFlags = kInitialOptionFlags;
  for (uint16_t i = 0; i < kRomFileNameSize; ++i) g_run.romFileName[i] = 0;
  g_run.pendingMacCode[0] = '$';
  g_run.pendingMacCode[1] = 'M';
  g_run.pendingMacCode[2] = 'A';
  g_run.pendingMacCode[3] = 0x20;
  for (uint16_t i = 4; i < kMacRecordSize; ++i) g_run.pendingMacCode[i] = ' ';
  g_run.pendingMessage = nullptr;
  g_run.exitCode = 1;

  g_run.romFileOpen = false;
  g_run.romFileHandle = 0;
  g_run.romFileSize = 0;
  g_run.verifyFileHandle = 0;

  g_run.romSizeCode = 0;
  g_run.biosTypeByte = 0;
  g_run.expectedRomSize = 0;
  g_run.identifiedFamily = nullptr;

  g_run.preservedFromEnd = 0;
  g_run.preservedLength = 0;
  g_run.preservedLeft = 0;
  g_run.ecFromEnd = 0;
  g_run.ecEndFromEnd = 0;

  for (uint16_t i = 0; i < kWorkAreaSize; ++i) g_run.workArea[i] = 0;
  g_run.transferOffset = dos::DataOffsetOf(g_run.workArea);

  g_run.romImageBufferHeld = false;
  g_run.romImageBuffer = 0;

  g_run.smiPort = 0;
  g_run.htsRecordOffset = 0;
  g_run.bootBlockSize = 0;
  g_run.imageReadOffset = 0;
  g_run.checksumFieldOffset = 0;
  g_run.newChecksum = 0;
  g_run.macWrittenOffset = 0;
  g_run.macWrittenLength = 0;
}
