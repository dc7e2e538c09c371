// The whole-image read before a flash, and the save that keeps the old file
// until the new one is complete.
#include "run/rom_file.h"

#include "run/dos_services.h"
#include "run/messages.h"
#include "run/run_sequence.h"
#include "run/run_state.h"

namespace {

const uint16_t kReadBlock = 0x1000;
const uint8_t kSaveNameAttempts = 100;
const char kSaveNameStem[] = "PROMBURN.T";
// The folder part of a ROM file name, the stem and two digits, and the NUL.
const uint16_t kSaveNameSize = kRomFileNameSize + sizeof kSaveNameStem + 2;

// Set by ResetSaveState.
bool g_savePending;  // a new file exists that was not committed
bool g_saveOpen;     // and its handle is open
uint16_t g_saveHandle;
char g_saveName[kSaveNameSize];

void CloseSaveFile(bool* ok) {
  if (!g_saveOpen) return;
  g_saveOpen = false;
  if (!dos::CloseFile(g_saveHandle)) *ok = false;
}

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

bool SaveFileNameFor(const char* target, uint8_t attempt, char* out, uint16_t size) {
  uint16_t folder = 0;  // length of the folder part
  uint16_t length = 0;
  for (; target[length] != 0; ++length) {
    const char c = target[length];
    if (c == '\\' || c == '/' || c == ':') folder = static_cast<uint16_t>(length + 1);
  }
  if (attempt >= kSaveNameAttempts) return false;
  if (folder + sizeof kSaveNameStem + 2 > size) return false;
  uint16_t at = 0;
  for (; at < folder; ++at) out[at] = target[at];
  for (uint16_t i = 0; kSaveNameStem[i] != 0; ++i) out[at++] = kSaveNameStem[i];
  out[at++] = static_cast<char>('0' + attempt / 10);
  out[at++] = static_cast<char>('0' + attempt % 10);
  out[at] = 0;
  return true;
}

bool BeginSaveFile() {
  // Create-new never truncates a file: a name that is taken (a user's file,
  // or one left by a save that the power cut short) is passed over.
  for (uint8_t attempt = 0; attempt < kSaveNameAttempts; ++attempt) {
    if (!SaveFileNameFor(g_run.romFileName, attempt, g_saveName, kSaveNameSize)) return false;
    uint16_t error = 0;
    if (dos::CreateNewFile(g_saveName, &g_saveHandle, &error)) {
      g_savePending = true;
      g_saveOpen = true;
      return true;
    }
    if (error != dos::kDosFileExists) return false;
  }
  return false;
}

bool WriteSaveFile(const void* data, uint16_t count) {
  return g_saveOpen && dos::WriteFile(g_saveHandle, data, count);
}

bool CommitSaveFile() {
  if (!g_savePending) return false;
  bool ok = true;
  CloseSaveFile(&ok);
  if (!ok) return false;
  // DOS renames only to a free name, so the old file goes first, and only
  // now that the new one is complete.
  uint16_t error = 0;
  if (!dos::DeleteFile(g_run.romFileName, &error) && error != dos::kDosFileNotFound) return false;
  g_savePending = false;
  return dos::RenameFile(g_saveName, g_run.romFileName);
}

void AbandonSaveFile() {
  if (!g_savePending) return;
  bool ok = true;
  CloseSaveFile(&ok);
  uint16_t error = 0;
  dos::DeleteFile(g_saveName, &error);
  g_savePending = false;
}

void ResetSaveState() {
  g_savePending = false;
  g_saveOpen = false;
  g_saveHandle = 0;
  g_saveName[0] = 0;
}
