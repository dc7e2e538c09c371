// The direct flashing path: chipset, flat mode, identification, the erase and
// program passes, verify, CMOS and restart; also identify-only and the save.
#include "flash/direct_path.h"

#include "flash/families.h"
#include "flash/identify.h"
#include "flash/save_verify.h"
#include "hardware/chipset.h"
#include "hardware/cmos_delay.h"
#include "hardware/flat_mode.h"
#include "hardware/physical_access.h"
#include "run/console.h"
#include "run/dos_services.h"
#include "run/messages.h"
#include "run/preserved_range.h"
#include "run/run_sequence.h"
#include "run/run_state.h"

namespace {

const uint16_t kBlockSize = 0x1000;
const char kErasingDone[] = "     Erasing Done!\n\r$";
const char kProgrammingDone[] = "     Programming Done!\n\r$";

// (The end of the top block wraps to 0.)
bool BlockIsBlank(uint32_t address) {
  const uint32_t end = address + kBlockSize;
  for (uint32_t at = address; at != end; ++at) {
    if (PhysRead8(at) != 0xFF) return false;
  }
  return true;
}

// Every block but the preserved and the already blank ones is erased with
// the family's erase. A large sector is thus erased once, at its first block
// that is not blank; its later blocks then read blank and are passed over.
void ErasePass(const FamilyTableEntry& family) {
  g_run.pendingMessage = kMsgEraseFlashFail;
  PrintMessage(kLineBreak);
  PrintProgressLine();
  for (uint32_t d = g_run.romFileSize; d >= kBlockSize; d -= kBlockSize) {
    if (!BlockDecision(d)) continue;
    const uint32_t address = 0u - d;
    if (BlockIsBlank(address)) continue;
    if (family.erase == nullptr || !family.erase(address, kBlockSize)) FinishRun();
  }
  PrintMessage(kErasingDone);
}

// The file is read front to back, preserved blocks included, so that block d
// always receives file offset romFileSize - d.
void ProgramPass(const FamilyTableEntry& family) {
  PrintProgressLine();
  uint8_t* buffer = g_run.workArea;
  for (uint32_t d = g_run.romFileSize; d >= kBlockSize; d -= kBlockSize) {
    g_run.pendingMessage = kMsgReadFileFail;
    uint16_t got = 0;
    // A short read would program stale bytes; it fails like a DOS error.
    if (!dos::ReadFile(g_run.romFileHandle, buffer, kBlockSize, &got) || got != kBlockSize) {
      FinishRun();
    }
    g_run.pendingMessage = kMsgWriteFlashFail;
    if (!BlockDecision(d)) continue;
    if (family.program == nullptr || !family.program(0u - d, buffer, kBlockSize)) FinishRun();
  }
  PrintMessage(kProgrammingDone);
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

  const FamilyTableEntry& family = *g_run.identifiedFamily;
  SetPreservedRange(family.bootBlockSize, family.nvramSize);
  PrintMessage(kSeparatorLine);

  ErasePass(family);
  g_run.preservedLeft = g_run.preservedLength;
  ProgramPass(family);

  if (!VerifyFlash()) FinishRun();
  g_run.exitCode = 0;

  if (OptionSet(CmosOption)) InvalidateCmos();
  // With interrupts off the halt lasts until the reset; should the processor
  // resume without one, the run ends as after any verified flash.
  if (OptionSet(ForceReboot)) RestartMachine();

  g_run.pendingMessage = kMsgFlashComplete;
  FinishRun();
}
