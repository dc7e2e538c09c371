// The flashing run through the firmware's KTX service and its GPNV erase.
#ifndef PROMBURN_SERVICE_KTX_RUN_H
#define PROMBURN_SERVICE_KTX_RUN_H

// The run once the service is found; ends the run.
[[noreturn]] void KtxRun();

// The G command. Stores its own messages; the caller ends the run with
// FinishRun afterwards.
void EraseGpnvArea();

#endif
