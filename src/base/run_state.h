// The one global state of a run.
//
// RunState lives for the whole process and is never copied. ResetRunState()
// puts it into its documented initial state; the run calls it first, so that
// a host can run the program many times in one process.
#ifndef PROMBURN_BASE_RUN_STATE_H
#define PROMBURN_BASE_RUN_STATE_H

#include <stdint.h>

// Command bits of OptionFlags.
enum OptionBit : uint16_t {
  ParameterError = 0x0001,
  ProgramBootBlock = 0x0002,  // B
  ProgramNvram = 0x0004,      // N
  ListSupport = 0x0008,       // L
  ShowHelp = 0x0010,          // ?
  SaveRom = 0x0020,           // S
  CheckBiosId = 0x0040,       // K
  ForceDirect = 0x0080,       // O
  EraseGpnv = 0x0100,         // G
  CmosOption = 0x0200,        // C
  ForceReboot = 0x0400,       // R
  IdentifyOnly = 0x0800,      // I
  MacCode = 0x1000,           // M
  ProgramEc = 0x2000,         // W
};

const uint16_t kInitialOptionFlags = 0x0006;

// The 4 KB block that both ways of flashing erase and write, and read the
// image file by; a pass names it by its distance from the image's end.
const uint16_t kBlockSize = 0x1000;
// The program keeps 64 KB of DOS memory for itself (code, data, stack) and
// gives the rest back before it allocates a block.
const uint16_t kProgramParagraphs = 0x1000;
const uint16_t kRomFileNameSize = 64;  // at most 63 characters and a NUL
const uint16_t kMacRecordSize = 32;

// The work area. The direct path's save and verify and the identity check's
// file search use its first two 8 KB halves. On the service path the 8 KB
// transfer buffer lies in it wherever the firmware agreed to see it: a probe
// moves its candidate up by at most kProbeTries - 1 bytes, and a restart of
// the agreement starts below kRestartSkewLimit, so the agreed buffer starts
// at most kMaxTransferSkew bytes above the work area and every buffer a
// probe can name lies inside the first kProbedAreaSize bytes, which the
// agreement fills. The service verify reads the file into the 8 KB at
// kServiceFileBlock, clear of every place the agreed buffer can have.
const uint16_t kWorkHalfSize = 0x2000;
const uint16_t kProbeTries = 4096;
const uint16_t kRestartSkewLimit = 4094;
const uint16_t kMaxTransferSkew = kRestartSkewLimit - 1 + kProbeTries - 1;
const uint16_t kProbedAreaSize = 0x5000;
const uint16_t kServiceFileBlock = 0x4000;
const uint16_t kWorkAreaSize = 0x6000;
static_assert(kMaxTransferSkew + kProbeTries - 1 + kWorkHalfSize <= kProbedAreaSize,
              "every buffer the agreement probes lies inside its fill");
static_assert(kMaxTransferSkew + kWorkHalfSize <= kServiceFileBlock,
              "the service verify's file block lies clear of the transfer buffer");
static_assert(kServiceFileBlock + kWorkHalfSize <= kWorkAreaSize &&
                  kProbedAreaSize <= kWorkAreaSize,
              "the work area holds the probed area and the file block");

// The run state's offset in the program's 64 KB data segment. The firmware
// is handed buffers as offsets in that segment, so the offset of the transfer
// buffer (workArea, the run state's first member) is the same in every build:
// the DOS link places g_run here, and the native build maps its g_run here.
// Below it lies the .COM image from 100h, with room to grow (the link checks
// that it fits); above it the run state, the other data and the stack (the
// static_assert below and the link check that at least kMinStackSize is
// left). Should the work area outgrow its room, lower this offset.
const uint16_t kRunStateOffset = 0x8000;
const uint16_t kMinStackSize = 0x1000;

struct FamilyTableEntry;  // flash/families.h

struct RunState {
  // First, so that its data offset is kRunStateOffset in every build (the
  // members after it differ in size between builds: pointers).
  uint8_t workArea[kWorkAreaSize];
  uint16_t transferOffset;  // data-segment offset of the transfer buffer

  uint16_t optionFlags;
  char romFileName[kRomFileNameSize];  // NUL-terminated
  uint8_t pendingMacCode[kMacRecordSize];
  const char* pendingMessage;  // '$'-terminated; null = none stored yet
  uint8_t exitCode;

  bool romFileOpen;
  uint16_t romFileHandle;
  uint32_t romFileSize;
  uint16_t verifyFileHandle;

  uint8_t romSizeCode;
  uint8_t biosTypeByte;
  uint32_t expectedRomSize;
  const FamilyTableEntry* identifiedFamily;

  uint32_t preservedFromEnd;
  uint32_t preservedLength;
  uint32_t preservedLeft;
  uint32_t ecFromEnd;
  uint32_t ecEndFromEnd;

  bool romImageBufferHeld;
  uint16_t romImageBuffer;  // segment of the 64 KB DOS block

  uint16_t smiPort;
  uint16_t htsRecordOffset;
  uint32_t bootBlockSize;
  uint16_t imageReadOffset;
  uint16_t checksumFieldOffset;
  uint32_t newChecksum;
  // Where the carry-over put the board's MAC code record into the image's
  // top bank, and how many bytes of pendingMacCode it wrote there; 0 bytes
  // when nothing was carried. The verify expects exactly these bytes.
  uint16_t macWrittenOffset;
  uint16_t macWrittenLength;
};

extern RunState g_run;

void ResetRunState();

inline bool OptionSet(uint16_t bit) { return (g_run.optionFlags & bit) != 0; }

#endif
