// The whole-image read before a flash.
#include "run/rom_file.h"

#include "run/dos_services.h"
#include "run/messages.h"
#include "run/run_sequence.h"
#include "run/run_state.h"

namespace {

const uint16_t kReadBlock = 0x1000;

}  // namespace

void ReadWholeRomFile() {
  g_run.pendingMessage = kMsgReadFileFail;
  for (uint32_t left = g_run.romFileSize; left != 0;) {
    const uint16_t want = left < kReadBlock ? static_cast<uint16_t>(left) : kReadBlock;
    uint16_t got = 0;
    if (!dos::ReadFile(g_run.romFileHandle, g_run.workArea, want, &got) || got != want) FinishRun();
    left -= want;
  }
  uint32_t position = 0;
  if (!dos::SeekFile(g_run.romFileHandle, 0, 0, &position) || position != 0) FinishRun();
}
