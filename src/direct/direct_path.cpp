// The direct flashing path: chipset, flat mode, identification, the erase and
// program passes, verify, CMOS and restart; also identify-only and the save.
#include "direct/direct_path.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/physical_access.h"
#include "base/rom_file.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "direct/save_verify.h"
#include "flash/families.h"
#include "flash/flash_window.h"
#include "flash/identify.h"
#include "hardware/chipset.h"
#include "hardware/cmos_delay.h"
#include "hardware/flat_mode.h"
#include "passes/block_passes.h"
#include "passes/preserved_range.h"

namespace {

// The family that identified the part drives the passes.
const FamilyTableEntry& Family() { return *g_run.identifiedFamily; }

// (The end of the top block wraps to 0.)
bool BlockIsBlank(uint32_t address) {
  const uint32_t end = address + kBlockSize;
  for (uint32_t at = address; at != end; ++at) {
    if (PhysRead8Inline(at) != 0xFF) return false;
  }
  return true;
}

// Every block but the preserved and the already blank ones is erased with
// the family's erase. A large sector is thus erased once, at its first block
// that is not blank; its later blocks then read blank and are passed over.
bool EraseBlock(uint32_t distance) {
  const uint32_t address = 0u - distance;
  if (BlockIsBlank(address)) return true;
  return Family().erase != nullptr && Family().erase(address, kBlockSize);
}

// The block's bytes from the held image (or the file); a short read would
// program stale bytes, so it fails like a DOS error.
bool ReadBlock(uint32_t distance) {
  return ReadRomImage(g_run.romFileSize - distance, g_run.workArea, kBlockSize);
}

bool ProgramBlock(uint32_t distance) {
  return Family().program != nullptr && Family().program(0u - distance, g_run.workArea, kBlockSize);
}

}  // namespace

void RunDirectPath() {
  if (!RunChipsetStep()) FinishRun();

  if (OptionSet(SaveRom)) {
    SaveFlashToFile();
    FinishRun();
  }

  // From here on interrupts stay disabled and NMI masked until the exit.
  g_run.pendingMessage = kMsgDueToEmm386;
  if (!EnterFlatMode()) FinishRun();

  IdentifyFlashPart();
  if (OptionSet(IdentifyOnly)) QuitRun();

  if (g_flashId != kNoFlashId) {
    g_run.pendingMessage = kMsgFileSizeNotMatch;
    if (!CheckRomFileSize()) FinishRun();
  }
  ShowFlashPart();
  g_run.pendingMessage = kMsgFlashPartNotSupported;
  if (g_flashId == kNoFlashId || g_run.identifiedFamily == nullptr) FinishRun();

  SetPreservedRange(Family().bootBlockSize, Family().nvramSize);
  PrintMessage(kSeparatorLine);

  // The whole image is read once before the first erase, and held for the
  // program pass: a file that fails or runs short ends the run here, with
  // the flash untouched, rather than in the program pass with the part
  // already erased.
  if (!ReadWholeRomFile()) FinishRun();
  if (RunErasePass(EraseBlock) != PassDone) FinishRun();
  if (RunProgramPass(ReadBlock, ProgramBlock) != PassDone) FinishRun();
  ReleaseRomImage();

  if (!VerifyFlash()) FinishRun();
  g_run.exitCode = 0;

  // On this path the letter C invalidates the CMOS, and without it the CMOS
  // is left alone; the service run reads the letter the other way round (it
  // invalidates unless C is given, as the usage text says). Each way of
  // flashing keeps its own reading, on which a technician's batch file for
  // it relies.
  if (OptionSet(CmosOption)) InvalidateCmos();
  // With interrupts off the halt lasts until the reset; should the processor
  // resume without one, the run ends as after any verified flash.
  if (OptionSet(ForceReboot)) RestartMachine();

  g_run.pendingMessage = kMsgFlashComplete;
  FinishRun();
}
