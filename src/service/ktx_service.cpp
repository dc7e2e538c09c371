// The firmware's KTX flash service: discovery, calls, the buffer agreement.
#include "service/ktx_service.h"

#include "base/console.h"
#include "base/dos_services.h"
#include "base/messages.h"
#include "base/physical_access.h"
#include "base/run_state.h"
#include "hardware/cmos_delay.h"
#include "image/image_area.h"

namespace {

const uint32_t kSegmentEnd = 0x10000;
// Bytes after each signature that the program reads: the parameter block
// (function, ESI, EDI, ECX) and the EC record (flags, area offset and size,
// message offset).
const uint16_t kParameterBlockSize = 13;
const uint16_t kEcRecordSize = 11;
const uint8_t kEcStopFlag = 0x01;
const uint16_t kFirmwareTextMax = 99;
const uint32_t kEcGranule = 0x1000;
const uint16_t kSettleWrites = 2;
const uint16_t kPatternWords = 0x1000;
const uint32_t kUnansweredMark = 0xFFFFFFFF;

// A record counts only when all of it lies inside the BIOS segment: one
// found so near its end that its bytes would run past FFFFh is no record.
bool FindRecord(const char* signature, uint16_t size, uint16_t* after) {
  if (!FindBiosSignature(signature, after)) return false;
  return static_cast<uint32_t>(*after) + size <= kSegmentEnd;
}

// The firmware's text: its bytes up to the first NUL, at most 99 of them and
// none past the end of the BIOS segment, copied out and printed as console
// text (a '$' in it ends the text there).
void PrintFirmwareText(uint16_t offset) {
  char text[kFirmwareTextMax + 1];
  uint16_t length = 0;
  while (length < kFirmwareTextMax && static_cast<uint32_t>(offset) + length < kSegmentEnd) {
    const uint8_t ch = PhysRead8(kBiosSegmentBase + offset + length);
    if (ch == 0) break;
    text[length++] = static_cast<char>(ch);
  }
  text[length] = '$';
  PrintMessage(text);
}

// The EC area from the firmware's record, as distances. It is clipped to
// the image, so that an offset past the file or a size past its end cannot
// wrap round into an area that no block lies in, and widened to whole 4 KB
// blocks, so that no block holding an EC byte is erased or written.
void SetEcArea(uint32_t areaOffset, uint32_t areaSize) {
  const uint32_t size = g_run.romFileSize;
  g_run.ecFromEnd = 0;
  g_run.ecEndFromEnd = 0;
  if (areaOffset >= size || areaSize == 0) return;
  const uint32_t start = areaOffset & ~(kEcGranule - 1);
  uint32_t end = (areaSize > size - areaOffset) ? size : areaOffset + areaSize;
  const uint32_t room = size - end;  // bytes of the image above the area
  const uint32_t partial = end & (kEcGranule - 1);
  if (partial != 0) end += (kEcGranule - partial <= room) ? kEcGranule - partial : room;
  g_run.ecFromEnd = size - start;
  g_run.ecEndFromEnd = size - end;
}

// The read fill: the byte offsets counted up (or their complement), no run
// of equal bytes such as the FFh or 00h of a flash. It repeats every 256
// bytes: past the first 256, the buffer is filled with copies of them.
void FillRead(uint8_t* buffer, uint16_t length, uint8_t invert) {
  uint16_t done = 0;
  for (; done < length && done < 256; ++done) buffer[done] = static_cast<uint8_t>(done ^ invert);
  for (; done < length; done += 256) {
    __builtin_memcpy(buffer + done, buffer, length - done < 256 ? length - done : 256);
  }
}

// Whether the buffer holds the read fill.
bool HoldsFill(const uint8_t* buffer, uint16_t length, uint8_t invert) {
  for (uint16_t i = 0; i < length; ++i) {
    if (buffer[i] != static_cast<uint8_t>(i ^ invert)) return false;
  }
  return true;
}

void FillProbedArea(uint16_t pattern) {
  for (uint16_t i = 0; i + 1 < kProbedAreaSize; i += 2) {
    g_run.workArea[i] = static_cast<uint8_t>(pattern);
    g_run.workArea[i + 1] = static_cast<uint8_t>(pattern >> 8);
  }
}

// Asks the firmware to check the pattern at candidate, candidate + 1, ...
// for at most kProbeTries tries, with maskable interrupts off throughout.
bool Probe(uint16_t candidate, uint16_t pattern, uint16_t* accepted) {
  DisableInterrupts();
  bool found = false;
  for (uint16_t tries = 0; tries < kProbeTries; ++tries) {
    if (KtxCall(KtxCheckBuffer, candidate, pattern, kPatternWords).status == 0) {
      found = true;
      break;
    }
    ++candidate;
  }
  EnableInterrupts();
  *accepted = candidate;
  return found;
}

}  // namespace

bool FindService() {
  uint16_t after = 0;
  if (!FindBiosSignature("$KTX", &after)) return false;
  g_run.smiPort = PhysRead16(kBiosSegmentBase + after);
  return true;
}

KtxRecords DiscoverRecords() {
  uint16_t after = 0;
  if (g_run.biosTypeByte != '8' && !FindBiosSignature("$C7S", &after)) return KtxRegisterCalls;
  if (!FindRecord("$HTS", kParameterBlockSize, &after)) return KtxRegisterCalls;
  g_run.htsRecordOffset = after;
  PortOut16(g_run.smiPort, kKtxBeginCommand);

  if (!FindBiosSignature("$ECB", &after)) return KtxParameterBlock;
  // The flags byte always lies inside the segment (the last signature
  // place is FFF8h); the rest of the record may not.
  const bool whole = static_cast<uint32_t>(after) + kEcRecordSize <= kSegmentEnd;
  const uint32_t record = kBiosSegmentBase + after;
  if ((PhysRead8(record) & kEcStopFlag) != 0) {
    PrintMessage(kSeparatorLine);
    PrintMessage(kLineBreak);
    if (whole) PrintFirmwareText(PhysRead16(record + 9));
    PrintMessage(kLineBreak);
    FinishService();
    return KtxStopped;
  }
  if (!whole) {
    if (OptionSet(ProgramEc)) return KtxParameterBlock;
    g_run.pendingMessage = kMsgEcAreaBad;
    return KtxRecordUnread;
  }
  SetEcArea(PhysRead32(record + 1), PhysRead32(record + 5));
  if (OptionSet(ProgramEc)) {
    g_run.ecFromEnd = 0;
    g_run.ecEndFromEnd = 0;
  }
  return KtxParameterBlock;
}

KtxReply KtxCall(uint16_t function, uint32_t esi, uint32_t edi, uint32_t ecx) {
  const uint16_t block = g_run.htsRecordOffset;
  const uint32_t blockAddress = kBiosSegmentBase + block;
  const uint8_t number = static_cast<uint8_t>(function >> 8);
  KtxRegisterFrame frame;
  frame.eax = function;
  frame.ecx = ecx;
  frame.edx = g_run.smiPort;
  frame.esi = esi;
  frame.edi = edi;
  if (block != 0) {
    // The fields follow the function byte, so they lie at odd offsets; each
    // is one 32-bit access all the same.
    PhysWrite8(blockAddress, number);
    const uint32_t fields[3] = {esi, edi, ecx};
    for (uint8_t i = 0; i < 3; ++i) PhysWrite32(blockAddress + 1 + 4u * i, fields[i]);
    frame.ebx = block;
  } else {
    frame.ebx = kKtxRegisterSignature;
  }
  SmiPortWrite(g_run.smiPort, function, &frame);
  IoDelay(kSettleWrites);

  KtxReply reply;
  if (block == 0) {
    reply.status = static_cast<uint16_t>(frame.eax);
    reply.ebx = frame.ebx;
    reply.ecx = frame.ecx;
  } else if (number == 0) {
    // GetFlashInfo through the block has no status: its results are there.
    reply.status = 0;
    reply.ebx = PhysRead32(blockAddress + 1);
    reply.ecx = PhysRead32(blockAddress + 5);
  } else {
    reply.status = PhysRead8(blockAddress);
    reply.ebx = 0;
    reply.ecx = 0;
  }
  return reply;
}

KtxReply GetFlashInfo() {
  const bool block = g_run.htsRecordOffset != 0;
  KtxReply reply = KtxCall(KtxGetFlashInfo, g_run.transferOffset, block ? kUnansweredMark : 0, 0);
  if (block && reply.ecx == kUnansweredMark) reply.status = kKtxNotDone;
  return reply;
}

// The fill covers every buffer a probe can name (kProbedAreaSize), so the
// firmware finds the pattern wherever it is asked to look; it still starts
// at the start of the work area.
bool AgreeTransferBuffer() {
  g_run.pendingMessage = kMsgCantAllocateBuffer;
  const uint16_t start = dos::DataOffsetOf(g_run.workArea);
  uint16_t candidate = g_run.transferOffset;
  for (;;) {
    uint16_t accepted = 0;
    FillProbedArea(0x5555);
    if (!Probe(candidate, 0x5555, &accepted)) return false;
    g_run.transferOffset = accepted;
    FillProbedArea(0xAAAA);
    if (!Probe(g_run.transferOffset, 0xAAAA, &accepted)) return false;
    if (accepted == g_run.transferOffset) return true;
    g_run.transferOffset = accepted;
    if (static_cast<uint16_t>(accepted - start) >= kRestartSkewLimit) return false;
    candidate = accepted;
  }
}

uint8_t* TransferBuffer() {
  return g_run.workArea +
         static_cast<uint16_t>(g_run.transferOffset - dos::DataOffsetOf(g_run.workArea));
}

uint16_t ReadFlashBlock(uint32_t distance, uint32_t length) {
  uint8_t* buffer = TransferBuffer();
  const uint16_t count = static_cast<uint16_t>(length);
  for (uint8_t invert = 0;; invert = 0xFF) {
    FillRead(buffer, count, invert);
    const uint16_t status = KtxCall(KtxReadBlock, g_run.transferOffset, distance, length).status;
    if (status != 0) return status;
    if (!HoldsFill(buffer, count, invert)) {
      // A second read must bring what the first did: the first fill.
      return invert == 0 || HoldsFill(buffer, count, 0) ? 0 : kKtxNotDone;
    }
    if (invert != 0) return kKtxNotDone;
  }
}

bool ReadTopBank(uint16_t segment) {
  for (uint32_t d = kBankSize; d >= kBlockSize; d -= kBlockSize) {
    if (ReadFlashBlock(d, kBlockSize) != 0) return false;
    dos::CopyToSegment(segment, static_cast<uint16_t>(kBankSize - d), TransferBuffer(),
                       static_cast<uint16_t>(kBlockSize));
  }
  return true;
}

void FinishService() {
  if (g_run.htsRecordOffset != 0) KtxCall(KtxFinish, 0, 0, 0);
}
