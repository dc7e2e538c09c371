// The flashing run through the firmware's KTX service and its GPNV erase.
#ifndef PROMBURN_SERVICE_KTX_RUN_H
#define PROMBURN_SERVICE_KTX_RUN_H

#include <stdint.h>

// How the service run ends. EndServiceThenFinish first ends the firmware
// service's session (Finish, when its parameter block is in use), then ends
// as FinishRun.
enum RunEnd : uint8_t {
  EndFinish,
  EndServiceThenFinish,
  EndCancel,
  EndQuit,
};
[[noreturn]] void EndRun(RunEnd end);

// The run once the service is found: records, size check, buffer
// agreement, then the save, the MAC code update or the flash with its
// verify. Returns how the run is to end; pendingMessage is set for it.
RunEnd KtxRun();
// KtxRun, then its end.
[[noreturn]] void RunServicePath();

// The G command. Stores its own messages; the caller ends the run with
// FinishRun afterwards.
void EraseGpnvArea();

#endif
