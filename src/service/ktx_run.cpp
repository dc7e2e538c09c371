// The flashing run through the firmware's KTX service: save, MAC code
// update, erase, program and verify passes, and the GPNV erase.
#include "service/ktx_run.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/rom_file.h"
#include "base/run_end.h"
#include "base/run_state.h"
#include "flash/flash_window.h"
#include "flash/identify.h"
#include "hardware/cmos_delay.h"
#include "image/boot_checksum.h"
#include "image/image_area.h"
#include "image/mac_record.h"
#include "passes/block_passes.h"
#include "passes/preserved_range.h"
#include "service/ktx_service.h"
#include "service/mac_update.h"

namespace {

const uint32_t kReadBlock = 0x2000;  // verify and save
const uint32_t kGpnvRange = 0x2000;  // GPNV erase
const uint8_t kNameAttribute = 0x07;

const char kFlashPartName[] = "\n\rFlash Part Name: $";
const char kBlankLine[] = "                                                                 \n\r$";

uint16_t Bank() { return g_run.romImageBuffer; }

// GetFlashInfo: the part's name, the boot block and NVRAM lines and the
// preserved range. The sizes are kept only from a call that succeeded: the
// registers of one that failed are no reply, so bootBlockSize is then 0,
// which no use of it takes for a boot block.
bool ShowServiceFlashInformation(KtxReply* info) {
  *info = GetFlashInfo();
  g_run.bootBlockSize = info->status == 0 ? info->ebx : 0;
  if (info->status != 0) return false;
  PrintMessage(kFlashPartName);
  // A name without its NUL ends with the transfer buffer.
  WriteColouredText(reinterpret_cast<const char*>(TransferBuffer()), kWorkHalfSize, kNameAttribute);
  ShowFlashInformation(info->ebx, info->ecx);
  return true;
}

// Sizes that can describe a part of partSize bytes: the boot block and the
// NVRAM area right below it take at most half of the part, the rest being
// the BIOS itself (the largest layout the program knows, 64 KB and 128 KB
// of a 512 KB part, takes three eighths), and the NVRAM's distance does not
// pass 4 GB. null when they can, else the message that says which cannot.
const char* ServiceLayoutProblem(uint32_t bootBlock, uint32_t nvram, uint32_t partSize) {
  const uint32_t half = partSize / 2;
  if (bootBlock > half) return kMsgBootBlockSizeBad;
  const uint32_t start = bootBlock + nvram;
  if (start < bootBlock || start > half) return kMsgNvramSizeBad;
  return nullptr;
}

// 32 KB of the file into the bank at imageReadOffset; fewer bytes than
// asked is a failed read.
bool ReadHalfBank(uint16_t offset, uint16_t count) {
  g_run.imageReadOffset = offset;
  uint16_t got = 0;
  return dos::ReadFileToSegment(g_run.romFileHandle, Bank(), offset, count, &got) && got == count;
}

// The 64 KB of the image from file offset into the bank: from the held
// image, 4 KB at a time through the verify's file block (free until the
// verify), else as two file reads.
bool FillBank(uint32_t offset) {
  if (!RomImageHeld())
    return ReadHalfBank(0, kHalfBankSize) && ReadHalfBank(kHalfBankSize, kHalfBankSize);
  uint8_t* bounce = g_run.workArea + kServiceFileBlock;
  for (uint32_t at = 0; at < kBankSize; at += kBlockSize) {
    if (!ReadRomImage(offset + at, bounce, kBlockSize)) return false;
    dos::CopyToSegment(Bank(), static_cast<uint16_t>(at), bounce, kBlockSize);
  }
  return true;
}

bool EraseServiceBlock(uint32_t distance) {
  if (InEcRange(distance)) return true;
  return KtxCall(KtxEraseBlock, 0, distance, kBlockSize).status == 0;
}

// The bank is read whole at each 64 KB boundary; the image's top bank
// takes the board's MAC code record first.
bool ReadImageBank(uint32_t distance) {
  if (distance % kBankSize != 0) return true;
  if (!FillBank(g_run.romFileSize - distance)) return false;
  if (distance == kBankSize && OptionSet(MacCode)) InsertMacRecord(BankArea(Bank()));
  return true;
}

bool WriteServiceBlock(uint32_t distance) {
  if (InEcRange(distance)) return true;
  AreaRead(BankArea(Bank()), BankOffset(distance), TransferBuffer(), kBlockSize);
  return KtxCall(KtxWriteBlock, g_run.transferOffset, distance, kBlockSize).status == 0;
}

// A 4 KB block the passes erased and wrote: neither preserved nor in the EC
// area. The verify decides by these ranges, block by block, so that every
// written block is compared and no preserved or EC block is, whatever the
// range's length and the area's alignment.
bool BlockWritten(uint32_t distance) { return !PreservedBlock(distance) && !InEcRange(distance); }

// Whether the passes write any block at all: a run that writes nothing
// must not end as a flash that was done.
bool SomeBlockWritten() {
  for (uint32_t d = g_run.romFileSize; d >= kBlockSize; d -= kBlockSize) {
    if (BlockWritten(d)) return true;
  }
  return false;
}

// The GPNV range at distance d reads blank: an erase that reported success
// without erasing is a failed erase.
bool GpnvRangeBlank(uint32_t distance) {
  if (ReadFlashBlock(distance, kGpnvRange) != 0) return false;
  const uint8_t* bytes = TransferBuffer();
  for (uint16_t i = 0; i < kGpnvRange; ++i) {
    if (bytes[i] != 0xFF) return false;
  }
  return true;
}

// Puts bytes the program wrote into the top bank at bankOffset over the
// file data of the 8 KB verify block at distance d (d at most 10000h), for
// the part of them that lies in the block.
void Expect(uint32_t distance, uint8_t* fileData, uint32_t bankOffset, const uint8_t* bytes,
            uint32_t count) {
  const uint32_t blockStart = kBankSize - distance;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = bankOffset + i;
    if (at >= blockStart && at < blockStart + kReadBlock) fileData[at - blockStart] = bytes[i];
  }
}

// The flash is expected to hold the recomputed checksum and the carried
// MAC code record where the program put them, not the file's bytes.
void ExpectWhatWasWritten(uint32_t distance, uint8_t* fileData) {
  if (ChecksumRuleApplies() && g_run.checksumFieldOffset != 0) {
    const uint32_t value = g_run.newChecksum;
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Expect(distance, fileData, g_run.checksumFieldOffset, bytes, 4);
  }
  if (g_run.macWrittenLength != 0) {
    Expect(distance, fileData, g_run.macWrittenOffset, g_run.pendingMacCode,
           g_run.macWrittenLength);
  }
}

// A flash block the firmware failed to read, and a file read that fails or
// falls short, are mismatches: neither buffer then holds what it should.
bool CompareFlashWithFile(uint16_t handle) {
  uint8_t* fileData = g_run.workArea + kServiceFileBlock;
  for (uint32_t d = g_run.romFileSize; d >= kReadBlock; d -= kReadBlock) {
    const uint16_t status = ReadFlashBlock(d, kReadBlock);
    uint16_t got = 0;
    if (!dos::ReadFile(handle, fileData, kReadBlock, &got) || got != kReadBlock) return false;
    const bool lowWritten = BlockWritten(d);
    const bool highWritten = BlockWritten(d - kBlockSize);
    if (!lowWritten && !highWritten) continue;
    if (status != 0) return false;
    if (d <= kBankSize) ExpectWhatWasWritten(d, fileData);
    const uint8_t* flash = TransferBuffer();
    if (lowWritten && !SameBytes(flash, fileData, kBlockSize)) return false;
    if (highWritten && !SameBytes(flash + kBlockSize, fileData + kBlockSize, kBlockSize))
      return false;
  }
  return true;
}

bool VerifyThroughService() {
  PrintMessage(kLineBreak);
  PrintMessage(kVerifyBanner);
  g_run.pendingMessage = kMsgFileNotFound;
  if (!dos::OpenFile(g_run.romFileName, &g_run.verifyFileHandle)) return false;
  g_run.pendingMessage = kMsgFlashNotProgrammed;
  const bool match = CompareFlashWithFile(g_run.verifyFileHandle);
  dos::CloseFile(g_run.verifyFileHandle);
  return match;
}

// The copy goes into a new file, which replaces the named one only when it
// is complete, so a save that fails leaves the user's file as it was; the
// new file is begun only once the first block has been read. A size code
// without a flash size saves nothing: the save would not know how much to
// copy.
void SaveThroughService() {
  g_run.pendingMessage = kMsgCantCreateFile;
  if (!SizeCodeHasBase(g_run.romSizeCode)) return;
  const uint32_t size = 0u - SizeCodeBaseFor(g_run.romSizeCode);
  for (uint32_t d = size; d >= kReadBlock; d -= kReadBlock) {
    if (ReadFlashBlock(d, kReadBlock) != 0) return;
    if (d == size && !BeginSaveFile()) return;
    if (!WriteSaveFile(TransferBuffer(), kReadBlock)) return;
  }
  if (!CommitSaveFile()) return;
  g_run.pendingMessage = kMsgSaveSuccessful;
}

// The flashing run from the 64 KB buffer on.
RunEnd FlashThroughService() {
  switch (PrepareMacCarryOver(Bank())) {
    case CarryFailed:
      return EndFinish;
    case CarryCancelled:
      return EndCancel;
    case CarryGoOn:
      break;
  }
  SetCursorPosition(10, 0);
  for (uint8_t i = 0; i < 4; ++i) PrintMessage(kBlankLine);
  SetCursorPosition(9, 0);

  // The whole image is read once before the first erase, and held for the
  // program pass; a file that cannot be read whole ends the run here, the
  // flash untouched.
  uint32_t position = 0;
  g_run.pendingMessage = kMsgReadFileFail;
  if (!dos::SeekFile(g_run.romFileHandle, 0, 0, &position)) return EndFinish;
  if (!ReadWholeRomFile()) return EndFinish;
  if (RunErasePass(EraseServiceBlock) != PassDone) return EndServiceThenFinish;
  switch (RunProgramPass(ReadImageBank, WriteServiceBlock)) {
    case PassReadFailed:
      return EndFinish;
    case PassWorkFailed:
      return EndServiceThenFinish;
    case PassDone:
      break;
  }
  FreeImageBuffer();
  ReleaseRomImage();

  if (!VerifyThroughService()) return EndServiceThenFinish;
  g_run.exitCode = 0;
  g_run.pendingMessage = kMsgFlashComplete;
  // Here the CMOS is invalidated unless C is given, as the usage text says
  // ("Do not destroy CMOS"); the direct path reads the letter the other way
  // round, and each keeps its own reading.
  if (!OptionSet(CmosOption)) InvalidateCmos();
  // When the restart takes effect the run ends there, without Finish.
  if (OptionSet(ForceReboot)) RestartMachine();
  return EndServiceThenFinish;
}

}  // namespace

void EndRun(RunEnd end) {
  switch (end) {
    case EndServiceThenFinish:
      FinishService();
      FinishRun();
    case EndCancel:
      CancelRun();
    case EndQuit:
      QuitRun();
    case EndFinish:
      break;
  }
  FinishRun();
}

void RunServicePath() { EndRun(KtxRun()); }

RunEnd KtxRun() {
  switch (DiscoverRecords()) {
    case KtxStopped:
      return EndQuit;
    case KtxRecordUnread:
      return EndServiceThenFinish;
    case KtxRegisterCalls:
    case KtxParameterBlock:
      break;
  }
  if (!OptionSet(MacCode) && !OptionSet(SaveRom)) {
    g_run.pendingMessage = kMsgFileSizeNotMatch;
    if (!CheckRomFileSize()) return EndServiceThenFinish;
  }
  if (!AgreeTransferBuffer()) return EndFinish;
  if (OptionSet(SaveRom)) {
    SaveThroughService();
    return EndServiceThenFinish;
  }
  KtxReply info;
  const bool informed = ShowServiceFlashInformation(&info);
  if (OptionSet(MacCode)) {
    UpdateMacCode();
    return EndServiceThenFinish;
  }
  // A range the user asked to keep is never dropped for want of its sizes,
  // nor a boot-block checksum taken over a boot block of unknown size:
  // without the sizes the run stops before anything is erased.
  if (!informed &&
      (!OptionSet(ProgramBootBlock) || !OptionSet(ProgramNvram) || ChecksumRuleApplies())) {
    g_run.pendingMessage = kMsgNoKtxService;
    return EndServiceThenFinish;
  }
  // Sizes and areas that cannot describe this part stop the run here too.
  if (informed) {
    g_run.pendingMessage = ServiceLayoutProblem(info.ebx, info.ecx, g_run.romFileSize);
    if (g_run.pendingMessage != nullptr) return EndServiceThenFinish;
  }
  g_run.pendingMessage = kMsgEcAreaBad;
  if (!SomeBlockWritten()) return EndServiceThenFinish;
  g_run.pendingMessage = kMsgCantAllocateBuffer;
  if (!AllocateImageBuffer()) return EndServiceThenFinish;
  return FlashThroughService();
}

// The GPNV area is the lower half of the NVRAM area, which lies right below
// the boot block; it is erased in whole 8 KB ranges from its top down. A
// half that holds no whole range fails rather than report an erase that
// erased nothing; a part of a range at its bottom is left alone. Sizes that
// cannot describe the part (by the BIOS size code) erase nothing, and each
// range must read blank afterwards.
void EraseGpnvArea() {
  g_run.pendingMessage = kMsgNoKtxService;
  if (!FindService()) return;
  const KtxReply info = GetFlashInfo();
  if (info.status != 0) return;
  g_run.pendingMessage = ServiceLayoutProblem(info.ebx, info.ecx, 0u - SizeCodeBase());
  if (g_run.pendingMessage != nullptr) return;
  const uint32_t start = info.ebx + info.ecx;
  const uint32_t ranges = (info.ecx / 2) / kGpnvRange;
  g_run.pendingMessage = kMsgEraseFlashFail;
  if (ranges == 0) return;
  for (uint32_t i = 0; i < ranges; ++i) {
    if (KtxCall(KtxEraseBlock, 0, start - i * kGpnvRange, kGpnvRange).status != 0) return;
  }
  for (uint32_t i = 0; i < ranges; ++i) {
    if (!GpnvRangeBlank(start - i * kGpnvRange)) return;
  }
  g_run.pendingMessage = kMsgEraseGpnvOk;
}
