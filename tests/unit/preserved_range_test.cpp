// Preserved ranges, the per-block decision with its progress marks, the EC
// BIOS area test and the flash information display.
#include "passes/preserved_range.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "run_test_support.h"

namespace {

using runtest::Text;

// Runs body inside a program run on the bare board.
runtest::Inside RunInside(const std::function<void()>& body) {
  runtest::Board board;
  return board.inside(body);
}

const uint16_t kDefaultFlags = ProgramBootBlock | ProgramNvram;

struct RangeCase {
  uint16_t flags;
  uint32_t boot, nvram;
  uint32_t fromEnd, length;
};

TEST(SetPreservedRange, ByTheBAndNBits) {
  const RangeCase cases[] = {
      {kDefaultFlags, 0x4000, 0x4000, 0, 0},
      {ProgramBootBlock, 0x4000, 0x4000, 0x8000, 0x4000},
      {ProgramNvram, 0x4000, 0x4000, 0x4000, 0x4000},
      {0, 0x4000, 0x4000, 0x8000, 0x8000},
      {kDefaultFlags, 0x10000, 0x20000, 0, 0},
      {ProgramBootBlock, 0x10000, 0x20000, 0x30000, 0x20000},
      {ProgramNvram, 0x10000, 0x20000, 0x10000, 0x10000},
      {0, 0x10000, 0x20000, 0x30000, 0x30000},
  };
  for (const RangeCase& c : cases) {
    ResetRunState();
    g_run.romFileSize = 0x80000;
    g_run.optionFlags = c.flags;
    SetPreservedRange(c.boot, c.nvram);
    EXPECT_EQ(g_run.preservedFromEnd, c.fromEnd) << c.flags << " " << c.boot;
    EXPECT_EQ(g_run.preservedLength, c.length) << c.flags << " " << c.boot;
    EXPECT_EQ(g_run.preservedLeft, c.length) << c.flags << " " << c.boot;
  }
}

// Sizes that are not multiples of 4 KB: the range grows to the whole blocks
// that hold its bytes, at both ends, so that no kept byte is erased. A range
// that reaches past the image (here of 256 KB) keeps only its part inside.
TEST(SetPreservedRange, KeepsEveryBlockThatHoldsAByteOfTheRange) {
  const RangeCase cases[] = {
      {ProgramNvram, 0x8001, 0x8000, 0x9000, 0x9000},            // -B
      {0, 0x10800, 0x8000, 0x19000, 0x19000},                    // -B -N
      {ProgramBootBlock, 0x10800, 0x8000, 0x19000, 0x9000},      // -N
      {ProgramBootBlock, 0x4000, 0x1800, 0x6000, 0x2000},        // -N
      {ProgramBootBlock, 0x4800, 0, 0x5000, 0},                  // -N, no NVRAM
      {ProgramNvram, 0, 0x8000, 0, 0},                           // -B, no boot block
      {ProgramBootBlock, 0x10000, 0x40000, 0x40000, 0x30000},    // -N past the image
      {ProgramBootBlock, 0x2E2E2E2E, 0x2E2E2E2E, 0x40000, 0},    // -N above the image
      {ProgramBootBlock, 0x8000, 0xFFFFC000, 0x40000, 0x38000},  // -N past 4 GB
      {ProgramNvram, 0x80000, 0x8000, 0x40000, 0x40000},         // -B past the image
  };
  for (const RangeCase& c : cases) {
    ResetRunState();
    g_run.romFileSize = 0x40000;
    g_run.optionFlags = c.flags;
    SetPreservedRange(c.boot, c.nvram);
    EXPECT_EQ(g_run.preservedFromEnd, c.fromEnd) << std::hex << c.flags << " " << c.boot;
    EXPECT_EQ(g_run.preservedLength, c.length) << std::hex << c.flags << " " << c.boot;
    EXPECT_EQ(g_run.preservedLeft, c.length) << std::hex << c.flags << " " << c.boot;
  }
}

TEST(SetPreservedRange, DefaultLeavesAnEarlierRangeAlone) {
  ResetRunState();
  g_run.preservedFromEnd = 0x8000;
  g_run.preservedLength = 0x4000;
  g_run.preservedLeft = 0x3000;
  SetPreservedRange(0x10000, 0x20000);
  EXPECT_EQ(g_run.preservedFromEnd, 0x8000u);
  EXPECT_EQ(g_run.preservedLength, 0x4000u);
  EXPECT_EQ(g_run.preservedLeft, 0x3000u);
}

// One pass over an image of romSize bytes: the marks printed and the image
// offsets of the skipped blocks.
struct Pass {
  std::string marks;
  std::vector<uint32_t> skipped;
};

Pass RunPasses(uint32_t romSize, uint16_t flags, uint32_t boot, uint32_t nvram, int passes = 1) {
  Pass pass;
  runtest::Inside r = RunInside([&] {
    g_run.optionFlags = flags;
    g_run.romFileSize = romSize;
    g_run.expectedRomSize = romSize;
    SetPreservedRange(boot, nvram);
    for (int p = 0; p < passes; ++p) {
      g_run.preservedLeft = g_run.preservedLength;
      for (uint32_t d = romSize; d >= 0x1000; d -= 0x1000) {
        if (!BlockDecision(d) && p == passes - 1) pass.skipped.push_back(romSize - d);
      }
    }
  });
  EXPECT_TRUE(r.ran);
  // Only the last pass's marks.
  pass.marks = r.console.substr(r.console.size() / passes * (passes - 1));
  return pass;
}

std::vector<uint32_t> Blocks(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t o = from; o < to; o += 0x1000) v.push_back(o);
  return v;
}

std::string Marks(size_t worked, size_t preserved, size_t workedAfter = 0) {
  return std::string(worked, '\x10') + std::string(preserved, '.') +
         std::string(workedAfter, '\x10');
}

TEST(BlockDecision, NothingSkippedByDefault) {
  Pass p = RunPasses(0x80000, kDefaultFlags, 0x10000, 0x20000);
  EXPECT_EQ(p.marks, Marks(32, 0));
  EXPECT_TRUE(p.skipped.empty());
}

TEST(BlockDecision, NvramPreservedOn512K) {
  Pass p = RunPasses(0x80000, ProgramBootBlock, 0x10000, 0x20000);
  EXPECT_EQ(p.skipped, Blocks(0x50000, 0x70000));
  EXPECT_EQ(p.marks, Marks(20, 8, 4));  // marks 21 to 28
}

TEST(BlockDecision, BootBlockAndNvramPreservedOn512K) {
  Pass p = RunPasses(0x80000, 0, 0x10000, 0x20000);
  EXPECT_EQ(p.skipped, Blocks(0x50000, 0x80000));
  EXPECT_EQ(p.marks, Marks(20, 12));
}

TEST(BlockDecision, BootBlockPreservedOn256K) {
  Pass p = RunPasses(0x40000, ProgramNvram, 0x4000, 0x4000);
  EXPECT_EQ(p.skipped, Blocks(0x3C000, 0x40000));
  EXPECT_EQ(p.marks, Marks(30, 2));
}

TEST(BlockDecision, EveryPassSkipsTheSameRangeAgain) {
  Pass p = RunPasses(0x80000, ProgramBootBlock, 0x10000, 0x20000, 2);
  EXPECT_EQ(p.skipped, Blocks(0x50000, 0x70000));
  EXPECT_EQ(p.marks, Marks(20, 8, 4));
}

TEST(BlockDecision, ThirtyTwoMarksForEveryKnownSize) {
  for (uint32_t size : {0x40000u, 0x60000u, 0x80000u, 0x100000u}) {
    Pass p = RunPasses(size, kDefaultFlags, 0x4000, 0x4000);
    EXPECT_EQ(p.marks, Marks(32, 0)) << std::hex << size;
  }
}

TEST(BlockDecision, SizesWithoutAStepMarkEveryBlock) {
  // Below 128 KB the 8-bit step would be 0; a mark is drawn for every block.
  Pass p = RunPasses(0x10000, kDefaultFlags, 0x4000, 0x4000);
  EXPECT_EQ(p.marks, Marks(16, 0));
  // An expected size of 0 (nothing identified) divides by nothing either.
  runtest::Inside r = RunInside([] {
    g_run.expectedRomSize = 0;
    EXPECT_TRUE(BlockDecision(0x3000));
  });
  EXPECT_EQ(r.console, "\x10");
}

TEST(BlockDecision, RangeOfPartBlocksStopsCountingAtZero) {
  // A range of 1800h bytes from distance 5800h: two blocks stand for it and
  // the count stops at 0 instead of wrapping round and skipping the rest of
  // the pass.
  std::vector<uint32_t> skipped;
  RunInside([&] {
    g_run.romFileSize = 0x40000;
    g_run.expectedRomSize = 0x40000;
    g_run.preservedFromEnd = 0x5800;
    g_run.preservedLength = 0x1800;
    g_run.preservedLeft = 0x1800;
    for (uint32_t d = 0x40000; d >= 0x1000; d -= 0x1000) {
      if (!BlockDecision(d)) skipped.push_back(0x40000 - d);
    }
  });
  EXPECT_EQ(skipped, Blocks(0x3B000, 0x3D000));
}

TEST(BlockDecision, NvramPastTheImageLeavesTheBootBlockToProgram) {
  // 256 KB of NVRAM before a 64 KB boot block on a 256 KB image: the NVRAM
  // fills the image down to the boot block, which is programmed.
  Pass p = RunPasses(0x40000, ProgramBootBlock, 0x10000, 0x40000);
  EXPECT_EQ(p.skipped, Blocks(0, 0x30000));
}

TEST(BlockDecision, NvramOfPartBlocksKeepsBothBlocksItTouches) {
  // 1800h of NVRAM before a 4000h boot block, N preserved: its bytes lie at
  // offsets 3A800h to 3BFFFh, in the blocks at 3A000h and 3B000h; the boot
  // block's first block, at 3C000h, is programmed.
  Pass p = RunPasses(0x40000, ProgramBootBlock, 0x4000, 0x1800);
  EXPECT_EQ(p.skipped, Blocks(0x3A000, 0x3C000));
}

// The blocks a range keeps, also for ranges that are not whole blocks and
// ranges that start above the image: the passes skip them and the verifies
// ask the same.
TEST(PreservedBlock, TheBlocksARangeKeeps) {
  const struct {
    uint32_t romSize;
    uint32_t fromEnd, length;
    uint32_t first, last;  // distances of the kept blocks (0: none)
  } cases[] = {
      {0x80000, 0x30000, 0x20000, 0x30000, 0x11000},
      {0x80000, 0x30000, 0x30000, 0x30000, 0x01000},
      {0x40000, 0x4000, 0x4000, 0x4000, 0x1000},
      {0x40000, 0x5800, 0x1800, 0x5000, 0x4000},  // part of a block: its block too
      {0x40000, 0x8000, 0x2800, 0x8000, 0x6000},
      {0x40000, 0x7800, 0x3000, 0x7000, 0x5000},
      {0x40000, 0x80000, 0x50000, 0x40000, 0x1000},  // above the image: cut there
      {0x40000, 0x800, 0x800, 0, 0},                 // inside the top block's end
      {0x80000, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> expected, named, skipped;
    for (uint32_t d = c.first; c.first != 0 && d >= c.last; d -= 0x1000) expected.push_back(d);
    RunInside([&] {
      g_run.romFileSize = c.romSize;
      g_run.expectedRomSize = c.romSize;
      g_run.preservedFromEnd = c.fromEnd;
      g_run.preservedLength = c.length;
      g_run.preservedLeft = c.length;
      for (uint32_t d = c.romSize; d >= 0x1000; d -= 0x1000) {
        if (PreservedBlock(d)) named.push_back(d);
        if (!BlockDecision(d)) skipped.push_back(d);
      }
    });
    EXPECT_EQ(named, expected) << std::hex << c.romSize << " " << c.fromEnd << " " << c.length;
    EXPECT_EQ(skipped, expected) << std::hex << c.romSize << " " << c.fromEnd << " " << c.length;
  }
}

TEST(InEcRange, DistanceBounds) {
  ResetRunState();
  g_run.ecFromEnd = 0x20000;
  g_run.ecEndFromEnd = 0x10000;
  const uint32_t romSize = 0x80000;
  for (uint32_t offset = 0; offset < romSize; offset += 0x1000) {
    const bool inside = offset >= 0x60000 && offset < 0x70000;
    EXPECT_EQ(InEcRange(romSize - offset), inside) << std::hex << offset;
  }
  // W leaves both fields 0: nothing is in range.
  g_run.ecFromEnd = 0;
  g_run.ecEndFromEnd = 0;
  for (uint32_t d : {0x1000u, 0x10000u, 0x80000u, 0xFFFFF000u}) EXPECT_FALSE(InEcRange(d));
}

TEST(FlashInformation, SizeLinesSeparatorAndRange) {
  const std::string reserved = Text("reserved");
  const struct {
    uint16_t flags;
    std::string bootBlock, nvram;  // after the sizes
    uint32_t length;
  } cases[] = {
      {kDefaultFlags, "", "", 0},
      {ProgramNvram, reserved, "", 0x10000},
      {ProgramBootBlock, "", reserved, 0x20000},
      {0, reserved, reserved, 0x30000},
  };
  for (const auto& c : cases) {
    uint32_t length = 99;
    runtest::Inside r = RunInside([&] {
      g_run.optionFlags = c.flags;
      g_run.romFileSize = 0x80000;
      ShowFlashInformation(0x10000, 0x20000);
      length = g_run.preservedLength;
    });
    EXPECT_EQ(r.console, Text("bootBlockLine") + "00010000H" + c.bootBlock + Text("nvramLine") +
                             "00020000H" + c.nvram + Text("separator"))
        << c.flags;
    EXPECT_EQ(length, c.length) << c.flags;
  }
}

TEST(ProgressLine, TemplateLeavesTheCursorOnTheFirstDot) {
  runtest::Inside r = RunInside([] { PrintProgressLine(); });
  EXPECT_EQ(r.console, Text("template"));
}

}  // namespace
