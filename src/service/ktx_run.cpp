// The flashing run through the firmware's KTX service.
#include "service/ktx_run.h"

#include "run/messages.h"
#include "run/run_sequence.h"
#include "run/run_state.h"
#include "service/ktx_service.h"

// Not yet built: the service flashing run replaces this. Until then the run
// ends with the message it had stored before the service was looked for.
void KtxRun() { FinishRun(); }

void EraseGpnvArea() {
  g_run.pendingMessage = kMsgNoKtxService;
  if (!FindService()) return;
  // Not yet built: the GPNV erase through the service goes here. Until then
  // the run ends with the message stored above.
}
