// Preserved ranges, the EC BIOS area test and the progress line.
#include "passes/preserved_range.h"

#include "base/console.h"
#include "base/messages.h"
#include "base/run_state.h"

namespace {

const char kBootBlockLine[] = "\n\rBootBlock : $";
const char kNvramLine[] = "\n\rNVRAM : $";
const char kReserved[] = " ... Reserved$";
const char kProgressTemplate[] = "\r................................\r$";

const uint8_t kWorkedMark = 0x10;
const uint32_t kBlockMask = kBlockSize - 1;

// Keeps the bytes at distances low + 1 to high as whole blocks: every block
// that holds one of them is preserved, so that a boot block or NVRAM size
// that is not a multiple of 4 KB loses none of the range's bytes to an
// erase. A range within whole blocks keeps exactly its own blocks. The
// passes count the range down from the first block they skip, so a range
// that reaches past the image's first byte is cut there first: counted
// from the image's first block at its full length it would run on into
// blocks below it (the boot block, with /-N).
void KeepDistances(uint32_t low, uint32_t high) {
  if (high > g_run.romFileSize) high = g_run.romFileSize;
  uint32_t top = (high + kBlockMask) & ~kBlockMask;
  if (top < high) top = ~kBlockMask;  // the last block below 4 GB
  const uint32_t bottom = low & ~kBlockMask;
  const uint32_t length = high > low ? top - bottom : 0;
  g_run.preservedFromEnd = top;
  g_run.preservedLength = length;
  g_run.preservedLeft = length;
}

}  // namespace

// The boot block is the last part of the image and the NVRAM area lies right
// before it, so either range, or both together, ends at a fixed distance.
void SetPreservedRange(uint32_t bootBlockSize, uint32_t nvramSize) {
  if (!OptionSet(ProgramNvram)) {
    const uint32_t low = OptionSet(ProgramBootBlock) ? bootBlockSize : 0;
    // Sizes that add up past 4 GB put the NVRAM's end above any image.
    uint32_t high = bootBlockSize + nvramSize;
    if (high < bootBlockSize) high = 0xFFFFFFFF;
    KeepDistances(low, high);
  } else if (!OptionSet(ProgramBootBlock)) {
    KeepDistances(0, bootBlockSize);
  }
}

void ShowFlashInformation(uint32_t bootBlockSize, uint32_t nvramSize) {
  PrintMessage(kBootBlockLine);
  PrintSize(bootBlockSize);
  if (!OptionSet(ProgramBootBlock)) PrintMessage(kReserved);
  PrintMessage(kNvramLine);
  PrintSize(nvramSize);
  if (!OptionSet(ProgramNvram)) PrintMessage(kReserved);
  PrintMessage(kSeparatorLine);
  SetPreservedRange(bootBlockSize, nvramSize);
}

void PrintProgressLine() { PrintMessage(kProgressTemplate); }

// Whether the block is preserved is PreservedBlock's to say (the one rule,
// which the verifies ask too); the pass counts the range down as it skips.
bool BlockDecision(uint32_t distance) {
  uint8_t mark = kWorkedMark;
  bool work = true;
  if (PreservedBlock(distance)) {
    // A range that is not a whole number of blocks: the block holding its
    // last bytes is preserved as a whole and the count stops at 0 rather
    // than wrapping round.
    g_run.preservedLeft = g_run.preservedLeft > kBlockSize ? g_run.preservedLeft - kBlockSize : 0;
    mark = '.';
    work = false;
  }
  // One mark per 1/32 of the image. A ROM size below 128 KB (or of 32 MB
  // and more) makes the 8-bit step 0; a mark per block is drawn then.
  uint8_t step = static_cast<uint8_t>(g_run.expectedRomSize / 0x20000);
  if (step == 0) step = 1;
  if ((distance / kBlockSize) % step == 0) PrintChar(mark);
  return work;
}

bool InEcRange(uint32_t distance) {
  if (g_run.ecFromEnd == 0) return false;
  return g_run.ecEndFromEnd < distance && distance <= g_run.ecFromEnd;
}

// The preserved blocks: from the first block at or below preservedFromEnd
// on, one block per 1000h of the range and one more for a part of a block.
bool PreservedBlock(uint32_t distance) {
  if (g_run.preservedLength == 0) return false;
  uint32_t first = g_run.preservedFromEnd;
  if (first > g_run.romFileSize) first = g_run.romFileSize;
  first &= ~(kBlockSize - 1);
  if (distance > first) return false;
  const uint32_t blocks =
      g_run.preservedLength / kBlockSize + (g_run.preservedLength % kBlockSize != 0 ? 1 : 0);
  return (first - distance) / kBlockSize < blocks;
}
