// The whole-image read before a flash, and the save that keeps the old file
// until the new one is complete.
#include "base/rom_file.h"

#include "base/dos_services.h"
#include "base/messages.h"
#include "base/run_state.h"

namespace {

enum ImageHold : uint8_t { HoldNone, HoldBlock, HoldExtended };

const uint8_t kSaveNameAttempts = 100;
const char kSaveNameStem[] = "PROMBURN.T";
// The folder part of a ROM file name, the stem and two digits, and the NUL.
const uint16_t kSaveNameSize = kRomFileNameSize + sizeof kSaveNameStem + 2;

// Set by ResetRomFileState.
ImageHold g_hold;
uint16_t g_holdSegment;  // the DOS block, or the XMS handle
bool g_savePending;      // a new file exists that was not committed
bool g_saveOpen;         // and its handle is open
uint16_t g_saveHandle;
uint8_t g_saveAttempt;  // the attempt that gave the new file its name
char g_saveName[kSaveNameSize];
char g_asideName[kSaveNameSize];  // where the old file waits during the commit

void CloseSaveFile(bool* ok) {
  if (!g_saveOpen) return;
  g_saveOpen = false;
  if (!dos::CloseFile(g_saveHandle)) *ok = false;
}

// A DOS block of the image's size beside the program's own 64 KB, or else
// an extended memory block.
void BeginHold() {
  g_hold = HoldNone;
  const uint32_t size = g_run.romFileSize;
  if (size <= 0xFFFF0 && dos::ResizeProgramBlock(kProgramParagraphs) &&
      dos::AllocateBlock(static_cast<uint16_t>((size + 15) / 16), &g_holdSegment)) {
    g_hold = HoldBlock;
  } else if (dos::XmsDriverPresent() &&
             dos::XmsAllocate(static_cast<uint16_t>((size + 1023) / 1024), &g_holdSegment)) {
    g_hold = HoldExtended;
  }
}

bool StoreHeld(uint32_t offset, const uint8_t* bytes, uint16_t count) {
  if (g_hold == HoldExtended) return dos::XmsStore(g_holdSegment, offset, bytes, count);
  dos::CopyToSegment(static_cast<uint16_t>(g_holdSegment + (offset >> 4)),
                     static_cast<uint16_t>(offset & 15), bytes, count);
  return true;
}

}  // namespace

bool ReadWholeRomFile() {
  BeginHold();
  g_run.pendingMessage = kMsgReadFileFail;
  for (uint32_t done = 0; done < g_run.romFileSize;) {
    const uint32_t left = g_run.romFileSize - done;
    const uint16_t want = left < kBlockSize ? static_cast<uint16_t>(left) : kBlockSize;
    uint16_t got = 0;
    if (!dos::ReadFile(g_run.romFileHandle, g_run.workArea, want, &got) || got != want) {
      return false;
    }
    // A store that fails gives the hold up: the pass then reads the file.
    if (g_hold != HoldNone && !StoreHeld(done, g_run.workArea, want)) ReleaseRomImage();
    done += want;
  }
  uint32_t position = 0;
  return dos::SeekFile(g_run.romFileHandle, 0, 0, &position) && position == 0;
}

bool RomImageHeld() { return g_hold != HoldNone; }

bool ReadRomImage(uint32_t offset, uint8_t* dest, uint16_t count) {
  if (g_hold == HoldExtended) return dos::XmsLoad(dest, g_holdSegment, offset, count);
  if (g_hold == HoldBlock) {
    dos::CopyFromSegment(dest, static_cast<uint16_t>(g_holdSegment + (offset >> 4)),
                         static_cast<uint16_t>(offset & 15), count);
    return true;
  }
  uint16_t got = 0;
  return dos::ReadFile(g_run.romFileHandle, dest, count, &got) && got == count;
}

void ReleaseRomImage() {
  if (g_hold == HoldExtended) dos::XmsFree(g_holdSegment);
  if (g_hold == HoldBlock) dos::FreeBlock(g_holdSegment);
  g_hold = HoldNone;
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
      g_saveAttempt = attempt;
      return true;
    }
    if (error != dos::kDosFileExists) return false;
  }
  return false;
}

bool WriteSaveFile(const void* data, uint16_t count) {
  return g_saveOpen && dos::WriteFile(g_saveHandle, data, count);
}

namespace {

// Whether the named file is there to be replaced.
bool FileExists(const char* name) {
  uint16_t handle = 0;
  if (!dos::OpenFile(name, &handle)) return false;
  dos::CloseFile(handle);
  return true;
}

// Renames the named file to a free name of the save's pattern after the
// new file's own; a name that is taken (or a rename that fails) is passed
// over.
bool PutOldFileAside() {
  for (uint8_t attempt = static_cast<uint8_t>(g_saveAttempt + 1);
       SaveFileNameFor(g_run.romFileName, attempt, g_asideName, kSaveNameSize); ++attempt) {
    if (dos::RenameFile(g_run.romFileName, g_asideName)) return true;
  }
  return false;
}

}  // namespace

bool CommitSaveFile() {
  if (!g_savePending) return false;
  bool ok = true;
  CloseSaveFile(&ok);
  if (!ok) return false;
  // DOS renames only to a free name. The old file is renamed aside, the new
  // one takes its name, and only then is the old one removed; a step that
  // fails undoes the ones before it, so that the old file keeps its name
  // and the run's end removes the new one. No failed rename can cost the
  // old file, and an old file that cannot be removed (read-only, say) is
  // not replaced.
  const bool hadOld = FileExists(g_run.romFileName);
  if (hadOld && !PutOldFileAside()) return false;
  if (!dos::RenameFile(g_saveName, g_run.romFileName)) {
    if (hadOld && !dos::RenameFile(g_asideName, g_run.romFileName)) g_savePending = false;
    return false;
  }
  uint16_t error = 0;
  if (!hadOld || dos::DeleteFile(g_asideName, &error)) {
    g_savePending = false;
    return true;
  }
  // Should an undo step fail, nothing more is removed: the old file (under
  // the name it was given aside, or its own) and the new one both stay.
  if (!dos::RenameFile(g_run.romFileName, g_saveName)) {
    g_savePending = false;
    return false;
  }
  if (!dos::RenameFile(g_asideName, g_run.romFileName)) g_savePending = false;
  return false;
}

void AbandonSaveFile() {
  if (!g_savePending) return;
  bool ok = true;
  CloseSaveFile(&ok);
  uint16_t error = 0;
  dos::DeleteFile(g_saveName, &error);
  g_savePending = false;
}

void ResetRomFileState() {
  g_hold = HoldNone;
  g_holdSegment = 0;
  g_savePending = false;
  g_saveOpen = false;
  g_saveHandle = 0;
  g_saveAttempt = 0;
  g_saveName[0] = 0;
  g_asideName[0] = 0;
}
