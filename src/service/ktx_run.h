// The flashing run through the firmware's KTX service and its GPNV erase.
#ifndef PROMBURN_SERVICE_KTX_RUN_H
#define PROMBURN_SERVICE_KTX_RUN_H

#include "run/run_sequence.h"

// The run once the service is found: records, size check, buffer
// agreement, then the save, the MAC code update or the flash with its
// verify. Returns how the run is to end; pendingMessage is set for it.
RunEnd KtxRun();

// The G command. Stores its own messages; the caller ends the run with
// FinishRun afterwards.
void EraseGpnvArea();

#endif
