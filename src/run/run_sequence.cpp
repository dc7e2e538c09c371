// The run and its three ends.
#include "run/run_sequence.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/rom_file.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "direct/direct_path.h"
#include "flash/flash_window.h"
#include "flash/fwh.h"
#include "flash/identify.h"
#include "flash/jedec.h"
#include "hardware/chipset.h"
#include "hardware/cmos_delay.h"
#include "image/bios_id.h"
#include "run/command_line.h"
#include "run/support_lists.h"
#include "service/ktx_run.h"
#include "service/ktx_service.h"

namespace {

const char kRomFileNameLine[] = "\n\rROM File Name : $";
const char kRomSizeLine[] = "\n\rROM Size : $";

const uint16_t kBiosTypeByteOffset = 0xF409;

// Every module with global state is put into its initial state here, first
// thing in a run, so that one process can run the program many times. Its
// reset function is the one place that holds its initial values (the
// definitions have none), and it resets that module alone. A module with
// state of its own adds its reset function to this list.
// Hand-aligned: one module a line.
// clang-format off
void (*const kModuleResets[])() = {
    ResetRunState,
    ResetIdentifyState,
    ResetJedecState,
    ResetFwhState,
    ResetChipsetState,
    ResetDelayState,
    ResetRomFileState,
};
// clang-format on

void ResetProgramState() {
  for (void (*reset)() : kModuleResets) reset();
}

void ReadCommandLine() {
  uint8_t tail[kMaxCommandTailChars + 1];
  uint8_t length = dos::CommandTailLength();
  if (length > kMaxCommandTailChars) length = kMaxCommandTailChars;
  for (uint8_t i = 0; i < length; ++i) tail[i] = dos::CommandTailChar(i);
  tail[length] = 0x0D;
  ParseCommandLine(length, tail, dos::OemNumber());
}

// The name is printed character by character, so a '$' in it is shown
// rather than ending the text.
void PrintRomFileName() {
  for (uint8_t i = 0; i < kRomFileNameSize && g_run.romFileName[i] != 0; ++i) {
    PrintChar(static_cast<uint8_t>(g_run.romFileName[i]));
  }
}

void OpenRomFile() {
  g_run.pendingMessage = kMsgFileNotFound;
  if (!dos::OpenFile(g_run.romFileName, &g_run.romFileHandle)) FinishRun();
  g_run.romFileOpen = true;

  g_run.pendingMessage = kMsgGetFileSizeFail;
  uint32_t size = 0;
  uint32_t start = 0;
  if (!dos::SeekFile(g_run.romFileHandle, 2, 0, &size)) FinishRun();
  if (!dos::SeekFile(g_run.romFileHandle, 0, 0, &start)) FinishRun();
  g_run.romFileSize = size;
  PrintMessage(kRomSizeLine);
  PrintSize(size);
}

}  // namespace

void RunProgram() {
  ResetProgramState();
  dos::SetVideoMode3();
  ReadCommandLine();

  g_run.pendingMessage = kUsageText;
  if (OptionSet(ParameterError)) {
    if (OptionSet(MacCode)) {
      PrintTitleBanner();
      g_run.pendingMessage = kMsgIncorrectMacCode;
    }
    FinishRun();
  }
  if (OptionSet(ShowHelp)) FinishRun();
  if (OptionSet(EraseGpnv)) {
    EraseGpnvArea();
    FinishRun();
  }
  if (OptionSet(IdentifyOnly)) RunDirectPath();
  if (OptionSet(ListSupport)) {
    PrintSupportLists();
    QuitRun();
  }

  PrintTitleBanner();
  if (!OptionSet(MacCode)) {
    PrintMessage(kRomFileNameLine);
    PrintRomFileName();
    if (!OptionSet(SaveRom)) {
      OpenRomFile();
      if (OptionSet(CheckBiosId) && !CheckBiosTag()) FinishRun();
    }
  }

  g_run.romSizeCode = dos::BiosSegmentByte(kBiosSizeCodeOffset);
  g_run.biosTypeByte = dos::BiosSegmentByte(kBiosTypeByteOffset);

  if (OptionSet(ForceDirect)) RunDirectPath();
  g_run.pendingMessage = kMsgNoKtxService;
  if (FindService()) RunServicePath();
  RunDirectPath();
}
