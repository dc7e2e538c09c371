// The erase and program passes of both ways of flashing.
#include "passes/block_passes.h"

#include "base/console.h"
#include "base/messages.h"
#include "base/run_state.h"
#include "passes/preserved_range.h"

namespace {

const char kErasingDone[] = "     Erasing Done!\n\r$";
const char kProgrammingDone[] = "     Programming Done!\n\r$";

}  // namespace

PassResult RunErasePass(BlockWork erase) {
  g_run.pendingMessage = kMsgEraseFlashFail;
  PrintMessage(kLineBreak);
  PrintProgressLine();
  for (uint32_t d = g_run.romFileSize; d >= kBlockSize; d -= kBlockSize) {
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
  for (uint32_t d = g_run.romFileSize; d >= kBlockSize; d -= kBlockSize) {
    g_run.pendingMessage = kMsgReadFileFail;
    if (!read(d)) return PassReadFailed;
    g_run.pendingMessage = kMsgWriteFlashFail;
    if (!BlockDecision(d)) continue;
    if (!program(d)) return PassWorkFailed;
  }
  PrintMessage(kProgrammingDone);
  return PassDone;
}
