// The three ends of a run.
#include "base/run_end.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/rom_file.h"
#include "base/run_state.h"

namespace {

void CloseRomFile() {
  if (!g_run.romFileOpen) return;
  dos::CloseFile(g_run.romFileHandle);
  g_run.romFileOpen = false;
}

}  // namespace

// A save that did not complete leaves no file of its own behind, and a
// held image no extended memory taken.
void FinishRun() {
  if (g_run.pendingMessage == kUsageText) PrintTitleBanner();
  if (g_run.pendingMessage != nullptr) PrintMessage(g_run.pendingMessage);
  CancelRun();
}

void CancelRun() {
  CloseRomFile();
  AbandonSaveFile();
  QuitRun();
}

void QuitRun() {
  ReleaseRomImage();
  dos::Exit(g_run.exitCode);
}
