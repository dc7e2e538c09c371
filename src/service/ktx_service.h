// The firmware's KTX flash service: discovery of the service and its records
// in the BIOS segment, the call in both conventions, the agreement on the
// transfer buffer, the read of the flash's top bank and the session's end.
#ifndef PROMBURN_SERVICE_KTX_SERVICE_H
#define PROMBURN_SERVICE_KTX_SERVICE_H

#include <stdint.h>

#include "image/bios_segment.h"

// Function codes: the function number in the high byte, 88h in the low.
enum KtxFunction : uint16_t {
  KtxGetFlashInfo = 0x0088,
  KtxEraseBlock = 0x0188,
  KtxWriteBlock = 0x0288,
  KtxReadBlock = 0x0388,
  KtxCheckBuffer = 0x0488,
  KtxFinish = 0x0788,
};
// Written to the port once when the parameter block is taken into use.
const uint16_t kKtxBeginCommand = 0x008B;
// EBX of a register call: "$KTX" with '$' in the most significant byte.
const uint32_t kKtxRegisterSignature = 0x244B5458;

struct KtxReply {
  uint16_t status;  // 0 = success
  uint32_t ebx;
  uint32_t ecx;
};

enum KtxRecords : uint8_t {
  KtxRegisterCalls,   // no parameter block: calls pass their arguments in registers
  KtxParameterBlock,  // calls go through the "$HTS" block
  KtxStopped,         // the firmware's EC record stopped the run; Finish was sent
  KtxRecordUnread,    // an "$ECB" record runs past the segment; pendingMessage says so
};

// The status a call reports when the firmware did not answer it (block-mode
// GetFlashInfo) or a read that reported success did not read.
const uint16_t kKtxNotDone = 0xFFFF;

// Looks for "$KTX"; found: g_run.smiPort is the word that follows it.
bool FindService();

// "$C7S" (unless the type byte is '8'), "$HTS" with the begin command, and
// "$ECB" with the EC area or the firmware's stop. An "$ECB" whose record
// runs past the end of the segment still stops the run when its flags say
// so (without the text, whose offset cannot be read); otherwise its area
// is unknown, and the run may not flash what it may protect: unless W is
// given the result is KtxRecordUnread.
KtxRecords DiscoverRecords();

// One call of the service, through the parameter block when the run has
// one, else in registers.
KtxReply KtxCall(uint16_t function, uint32_t esi, uint32_t edi, uint32_t ecx);

// GetFlashInfo with ESI = transferOffset. Through the parameter block the
// call has no status, so its NVRAM field is written with a mark that no
// answer holds (an NVRAM area of 4 GB - 1 bytes): a reply that still holds
// it was never given, and reports kKtxNotDone.
KtxReply GetFlashInfo();

// Finds by trial a transfer buffer offset at which the firmware sees what
// the program wrote. false: none found (pendingMessage says so).
bool AgreeTransferBuffer();
// The 8 KB transfer buffer at transferOffset, in the work area.
uint8_t* TransferBuffer();

// ReadBlock of the 4 KB or 8 KB at distance d into the transfer buffer;
// the status of the call. The buffer is filled with a pattern before the
// call; one that still holds it is read again over the complementary
// fill. No flash block holds both, so a read that reports success without
// reading reports kKtxNotDone here, and a block that does hold the
// pattern reads the same twice.
uint16_t ReadFlashBlock(uint32_t distance, uint32_t length);

// The flash's last 64 KB into the DOS block at segment:0, in address order.
// false at the first read the firmware fails: the block then holds no
// trustworthy copy.
bool ReadTopBank(uint16_t segment);

// Finish, only when the parameter block is in use.
void FinishService();

#endif
