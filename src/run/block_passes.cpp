// The erase and program passes of both ways of flashing.
#include "run/block_passes.h"

#include "run/console.h"
#include "run/messages.h"
#include "run/preserved_range.h"
#include "run/run_state.h"

namespace {

const char kErasingDone[] = "     Erasing Done!\n\r$";
const char kProgrammingDone[] = "     Programming Done!\n\r$";

}  // namespace

PassResult RunErasePass(BlockWork erase) {
  g_run.pendingMessage = kMsgEraseFlashFail;
  PrintMessage(kLineBreak);
  PrintProgressLine();
  for (uint32_t d = g_run.romFileSize; d >= kPassBlockSize; d -= kPassBlockSize) {
    if (!BlockDecision(d)) continue;
    if (!erase(d)) return PassWorkFailed;
  }
  PrintMessage(kErasingDone);
  return PassDone;
}

// The file is read front to back, preserved blocks included, so that block d
// always receives file offset romFileSize - d.
PassResult RunProgramPass(BlockRead read, BlockWork program) {
  g_run.preservedLeft = g_run.preservedLength;
  PrintProgressLine();
  for (uint32_t d = g_run.romFileSize; d >= kPassBlockSize; d -= kPassBlockSize) {
    g_run.pendingMessage = kMsgReadFileFail;
    if (!read(d)) return PassReadFailed;
    g_run.pendingMessage = kMsgWriteFlashFail;
    if (!BlockDecision(d)) continue;
    if (!program(d)) return PassWorkFailed;
  }
  PrintMessage(kProgrammingDone);
  return PassDone;
}
