// Direct save and verify.
#include "direct/save_verify.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/physical_access.h"
#include "base/rom_file.h"
#include "base/run_state.h"
#include "flash/flash_window.h"
#include "flash/identify.h"
#include "hardware/flat_mode.h"
#include "passes/preserved_range.h"

namespace {

const uint8_t kNoPartSizeCode = 0xFF;

uint8_t* FileHalf() { return g_run.workArea; }
uint8_t* FlashHalf() { return g_run.workArea + kWorkHalfSize; }

}  // namespace

void SaveFlashToFile() {
  // The file is created only once the part is known and can be read, so a
  // save that cannot run (EMM386, no part) leaves an existing file as it is.
  g_run.pendingMessage = kMsgFlashPartNotSupported;
  if (!EnterFlatMode()) {
    g_run.pendingMessage = kMsgDueToEmm386;
    return;
  }
  IdentifyFlashPart();
  ShowFlashPart();
  if (g_run.romSizeCode == kNoPartSizeCode) return;

  // The copy goes into a new file, which replaces the named one only when
  // it is complete: a full disk or a failed write leaves the old file (often
  // the last good copy of the BIOS) as it was.
  g_run.pendingMessage = kMsgCantCreateFile;
  if (!BeginSaveFile()) return;

  // The class size of the part: from its base up to the top of 4 GB.
  uint32_t address = SizeCodeBaseFor(g_run.romSizeCode);
  for (uint32_t left = 0u - address; left >= kChunkSize; left -= kChunkSize) {
    PhysReadBlock(address, FileHalf(), kChunkSize);
    if (!WriteSaveFile(FileHalf(), kChunkSize)) return;
    address += kChunkSize;
  }
  if (!CommitSaveFile()) return;
  g_run.pendingMessage = kMsgSaveSuccessful;
}

bool VerifyFlash() {
  PrintMessage(kVerifyBanner);

  g_run.pendingMessage = kMsgFileNotFound;
  uint16_t handle = 0;
  if (!dos::OpenFile(g_run.romFileName, &handle)) return false;
  g_run.verifyFileHandle = handle;
  g_run.pendingMessage = kMsgFlashNotProgrammed;

  bool match = true;
  // The chunks run from the bottom of the window up to the top of 4 GB.
  uint32_t address = 0u - g_run.romFileSize;
  for (uint32_t left = g_run.romFileSize; left >= kChunkSize; left -= kChunkSize) {
    PhysReadBlock(address, FlashHalf(), kChunkSize);
    // A failed or short read is not taken for file data: the flash bytes
    // from where the file ran out count as differing, so a stale buffer can
    // never pass for a match.
    uint16_t got = 0;
    if (!dos::ReadFile(handle, FileHalf(), kChunkSize, &got)) got = 0;
    if (got > kChunkSize) got = kChunkSize;

    // Each 4 KB half is compared unless the passes kept it as preserved.
    const uint32_t distance = 0u - address;
    const bool lowKept = PreservedBlock(distance);
    const bool highKept = PreservedBlock(distance - kBlockSize);
    uint16_t differs = kChunkSize;  // index of the first difference, if any
    for (uint16_t i = 0; i < got; ++i) {
      if (i < kBlockSize ? lowKept : highKept) continue;
      if (FileHalf()[i] != FlashHalf()[i]) {
        differs = i;
        break;
      }
    }
    if (differs == kChunkSize && got < kChunkSize) differs = got;
    if (differs != kChunkSize) {
      // The bytes of the chunk after the differing one.
      PrintWordBlank(static_cast<uint16_t>(kChunkSize - (differs + 1)));
      match = false;
      break;
    }
    address += kChunkSize;
  }

  dos::CloseFile(handle);
  return match;
}
