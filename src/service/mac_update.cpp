// Through the firmware service: the board's MAC code record kept across a
// flash (read from the board's top bank before the erase) and option M,
// which rewrites the board's record.
#include "service/mac_update.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/run_state.h"
#include "image/boot_checksum.h"
#include "image/image_area.h"
#include "image/mac_record.h"
#include "service/ktx_service.h"

namespace {

const uint8_t kEnter = 0x0D;
const uint8_t kEsc = 0x1B;

const char kMissingMacWarning[] =
    "\n\r - WARNING -    There is no MAC code in BIOS file.\n\r"
    "                Are you sure to write this BIOS into flash ROM ?\n\r"
    "                [Enter] to continue Or [Esc] to cancel... $";
const char kOldMacCode[] = "\n\rOld MAC CODE : $";
const char kNewMacCode[] = "\n\rNew MAC CODE : $";
const char kUpdatingMacCode[] = "\n\n\r     Update MAC code now...$";

// The image's last 64 KB into the bank, as two reads of 32 KB; a read that
// fails or brings fewer bytes than asked is a failed read. The file is left
// at offset 0.
bool ReadImageTopBank(uint16_t segment) {
  const uint16_t handle = g_run.romFileHandle;
  uint32_t position = 0;
  if (!dos::SeekFile(handle, 0, g_run.romFileSize - kBankSize, &position)) return false;
  for (uint16_t half = 0; half < 2; ++half) {
    uint16_t got = 0;
    if (!dos::ReadFileToSegment(handle, segment, static_cast<uint16_t>(half * kHalfBankSize),
                                kHalfBankSize, &got) ||
        got != kHalfBankSize) {
      return false;
    }
  }
  return dos::SeekFile(handle, 0, 0, &position);
}

// Whether rewriting the top bootBlockSize bytes of the flash from the bank
// writes the whole record at [offset, offset + length) and, where the
// checksum rule applies, the checksum field: the update rewrites whole 4 KB
// blocks of the top bank and nothing else.
bool UpdateCoversRecord(uint32_t offset, uint32_t length) {
  const uint32_t size = g_run.bootBlockSize;
  if (size == 0 || size > kBankSize || size % kBlockSize != 0) return false;
  const uint32_t low = kBankSize - size;
  if (offset < low || offset + length > kBankSize) return false;
  if (ChecksumRuleApplies()) {
    const uint32_t field = g_run.checksumFieldOffset;
    if (field < low || field + 4 > kBankSize) return false;
  }
  return true;
}

void PrintCodeBytes(const ImageArea& area, uint32_t offset, uint8_t length) {
  AreaReader reader(area);
  for (uint32_t i = kMacHeaderSize; i < length && offset + i < area.size; ++i) {
    PrintByteBlank(reader.byte(offset + i));
  }
}

// updateMacCode's steps from the read of the board's bank on.
void RewriteBoardRecord(uint16_t segment) {
  const ImageArea bank = BankArea(segment);
  g_run.pendingMessage = kMsgReadFlashFail;
  if (!ReadTopBank(segment)) return;

  g_run.pendingMessage = kMsgNoMacOnBoard;
  MacRecordPlace board;
  if (!FindMacRecord(bank, &board)) return;

  g_run.pendingMessage = kMsgMacSizeNotMatch;
  uint8_t length = g_run.pendingMacCode[3];
  if (length > kMacRecordSize) length = kMacRecordSize;
  if (g_run.pendingMacCode[3] != board.length) {
    PrintMessage(kOldMacCode);
    PrintCodeBytes(bank, board.offset, board.length);
    PrintMessage(kNewMacCode);
    PrintCodeBytes(DataArea(g_run.pendingMacCode, kMacRecordSize), 0, length);
    return;
  }
  AreaWrite(bank, board.offset, g_run.pendingMacCode, length);
  StoreBootChecksum(bank);

  // Nothing is erased unless the rewritten blocks hold all that changed.
  g_run.pendingMessage = kMsgBootBlockSizeBad;
  if (!UpdateCoversRecord(board.offset, length)) return;
  PrintMessage(kUpdatingMacCode);

  g_run.pendingMessage = kMsgEraseFlashFail;
  for (uint32_t d = g_run.bootBlockSize; d >= kBlockSize; d -= kBlockSize) {
    if (KtxCall(KtxEraseBlock, 0, d, kBlockSize).status != 0) return;
  }
  g_run.pendingMessage = kMsgWriteFlashFail;
  for (uint32_t d = g_run.bootBlockSize; d >= kBlockSize; d -= kBlockSize) {
    AreaRead(bank, BankOffset(d), TransferBuffer(), static_cast<uint16_t>(kBlockSize));
    if (KtxCall(KtxWriteBlock, g_run.transferOffset, d, kBlockSize).status != 0) return;
  }
  // The rewritten blocks are read back before the update is reported done:
  // a write that reported success without writing is a failed write.
  uint8_t* expected = g_run.workArea + kServiceFileBlock;
  for (uint32_t d = g_run.bootBlockSize; d >= kBlockSize; d -= kBlockSize) {
    AreaRead(bank, BankOffset(d), expected, static_cast<uint16_t>(kBlockSize));
    if (ReadFlashBlock(d, kBlockSize) != 0) return;
    if (!SameBytes(TransferBuffer(), expected, static_cast<uint16_t>(kBlockSize))) return;
  }
  g_run.pendingMessage = kMsgUpdateComplete;
}

}  // namespace

CarryOutcome PrepareMacCarryOver(uint16_t bankSegment) {
  const ImageArea bank = BankArea(bankSegment);
  g_run.pendingMessage = kMsgReadFlashFail;
  if (!ReadTopBank(bankSegment)) return CarryFailed;
  MacRecordPlace board;
  if (!FindMacRecord(bank, &board)) return CarryGoOn;

  // The board's record is carried whole or the run stops here: one longer
  // than pendingMacCode, or one that runs past the bank, cannot be.
  g_run.pendingMessage = kMsgMacSizeNotMatch;
  if (board.length > kMacRecordSize || board.offset + board.length > kBankSize) return CarryFailed;
  AreaRead(bank, board.offset, g_run.pendingMacCode, board.length);
  g_run.optionFlags |= MacCode;

  g_run.pendingMessage = kMsgReadFileFail;
  if (!ReadImageTopBank(bankSegment)) return CarryFailed;
  if (ChecksumRuleApplies() && !BootChecksumOk(bank)) {
    g_run.pendingMessage = kMsgBootBlockChecksumBad;
    return CarryFailed;
  }

  MacRecordPlace image;
  if (FindMacRecord(bank, &image)) return CarryGoOn;
  PrintMessage(kMissingMacWarning);
  for (;;) {
    const uint8_t key = dos::ReadKey();
    if (key == kEnter) return CarryGoOn;
    if (key == kEsc) return CarryCancelled;
  }
}

void UpdateMacCode() {
  g_run.pendingMessage = kMsgAllocateBiosMemoryFailed;
  if (!AllocateImageBuffer()) return;
  RewriteBoardRecord(g_run.romImageBuffer);
  FreeImageBuffer();
}

bool AllocateImageBuffer() {
  uint16_t segment = 0;
  if (!dos::ResizeProgramBlock(kProgramParagraphs) ||
      !dos::AllocateBlock(kBankParagraphs, &segment)) {
    return false;
  }
  g_run.romImageBuffer = segment;
  g_run.romImageBufferHeld = true;
  return true;
}

void FreeImageBuffer() {
  dos::FreeBlock(g_run.romImageBuffer);
  g_run.romImageBufferHeld = false;
}
