// promburn-dos's finder of the .COM's wait loops (tools/dos/poll_loop.h):
// the toggle-bit loop in each register allocation the compiler may pick,
// the status wait, and byte runs that only look like them.
#include "tools/dos/poll_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace promburn_dos {
namespace {

std::vector<PollLoop> Find(const std::vector<uint8_t>& loop) {
  std::vector<uint8_t> com = {0x90, 0x90, 0x90};  // the loop at offset 103h
  com.insert(com.end(), loop.begin(), loop.end());
  com.push_back(0xC3);
  return FindPollLoops(com, {{0x100, static_cast<uint32_t>(com.size())}});
}

TEST(PollLoops, TheToggleLoopInEachRegisterAllocation) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t value, address, left;
  } cases[] = {
      {"AL, [ECX], EDX (the build's own)",
       {0x64, 0x67, 0x8A, 0x01, 0x64, 0x67, 0x32, 0x01, 0xA8, 0x40, 0x74, 0x04, 0x66, 0x4A, 0x75,
        0xF0},
       0,
       1,
       2},
      {"DL, [EBX], ESI: the test's long form",
       {0x64, 0x67, 0x8A, 0x13, 0x64, 0x67, 0x32, 0x13, 0xF6, 0xC2, 0x40, 0x74, 0x04, 0x66, 0x4E,
        0x75, 0xEF},
       2,
       3,
       6},
  };
  for (const Case& c : cases) {
    const std::vector<PollLoop> loops = Find(c.bytes);
    ASSERT_EQ(loops.size(), 1u) << c.what;
    const PollLoop& l = loops[0];
    EXPECT_EQ(l.kind, PollLoop::kToggle) << c.what;
    EXPECT_EQ(l.head, 0x103u) << c.what;
    EXPECT_EQ(l.count, 0x103u + c.bytes.size() - 4) << c.what;
    EXPECT_EQ(l.exit, 0x103u + c.bytes.size()) << c.what;
    EXPECT_EQ(l.value, c.value) << c.what;
    EXPECT_EQ(l.address, c.address) << c.what;
    EXPECT_EQ(l.left, c.left) << c.what;
  }
}

TEST(PollLoops, TheStatusWait) {
  const std::vector<PollLoop> loops =
      Find({0x64, 0x67, 0x88, 0x0B, 0xE6, 0xE0, 0xE6, 0xE0, 0x64, 0x67, 0x8A,
            0x13, 0xF6, 0xC2, 0x80, 0x75, 0x04, 0x66, 0x4E, 0x75, 0xEB});
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].kind, PollLoop::kStatus);
  EXPECT_EQ(loops[0].head, 0x103u);
  EXPECT_EQ(loops[0].count, 0x103u + 17);
  EXPECT_EQ(loops[0].exit, 0x103u + 21);
}

// The JEDEC program loop as the build lays it out: the wait inside it is
// marked, with the loop's bounds and its two stack operands; a loop that
// differs in any byte the tool relies on is a plain wait.
TEST(PollLoops, TheJedecProgramLoop) {
  const std::vector<uint8_t> good = {
      0x64, 0x67, 0xC6, 0x07, 0xAA, 0x64, 0x67, 0xC6, 0x02, 0x55, 0x64, 0x67, 0xC6, 0x07, 0xA0,
      0x67, 0x8A, 0x06, 0x64, 0x67, 0x88, 0x03, 0x67, 0x66, 0x8B, 0x4C, 0x24, 0x08,  // top
      0x64, 0x67, 0x8A, 0x03, 0x64, 0x67, 0x32, 0x03, 0xA8, 0x40, 0x74, 0x04, 0x66, 0x49, 0x75,
      0xF0,  // the wait
      0x66, 0x85, 0xC9, 0x74, 0x0C, 0x66, 0x43, 0x66, 0x46, 0x67, 0x66, 0x3B, 0x74, 0x24, 0x04,
      0x75, 0xC3};
  std::vector<PollLoop> loops = Find(good);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].program, PollLoop::kJedec);
  EXPECT_EQ(loops[0].top, 0x103u);
  EXPECT_EQ(loops[0].head, 0x103u + 28);
  EXPECT_EQ(loops[0].end, 0x103u + good.size());
  EXPECT_EQ(loops[0].pollsAt, 8);
  EXPECT_EQ(loops[0].endAt, 4);
  struct Case {
    const char* what;
    size_t at;
    uint8_t byte;
  } cases[] = {
      {"another unlock value", 4, 0xAB},
      {"another command", 14, 0x80},
      {"the byte from another register", 17, 0x07},
      {"the count from a frame pointer", 25, 0x4D},
      {"another test of the count", 46, 0xC0},
      {"the exit to elsewhere", 48, 0x0B},
      {"the source not advanced", 52, 0x47},
      {"another compare", 55, 0x39},
      {"a jump back elsewhere", 60, 0xC4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.byte;
    loops = Find(bytes);
    ASSERT_EQ(loops.size(), 1u) << c.what;
    EXPECT_EQ(loops[0].program, PollLoop::kPlain) << c.what;
  }
  // A loop whose top lies before its function's start is a plain wait too.
  std::vector<uint8_t> com = {0x90, 0x90, 0x90};
  com.insert(com.end(), good.begin(), good.end());
  loops = FindPollLoops(com, {{0x104, static_cast<uint32_t>(com.size() - 1)}});
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].program, PollLoop::kPlain);
}

// The sector-protected program loop as the build lays it out: one command
// cycle for the JEDEC loop's three.
TEST(PollLoops, TheSectorProtectedProgramLoop) {
  const std::vector<uint8_t> good = {0x64, 0x67, 0xC6, 0x03, 0x10, 0x67, 0x8A, 0x06, 0x64,
                                     0x67, 0x88, 0x03, 0x67, 0x66, 0x8B, 0x4C, 0x24, 0x08,  // top
                                     0x64, 0x67, 0x8A, 0x03, 0x64, 0x67, 0x32, 0x03, 0xA8,
                                     0x40, 0x74, 0x04, 0x66, 0x49, 0x75,
                                     0xF0,  // the wait
                                     0x66, 0x85, 0xC9, 0x74, 0x0C, 0x66, 0x43, 0x66, 0x46,
                                     0x67, 0x66, 0x3B, 0x74, 0x24, 0x04, 0x75, 0xCD};
  std::vector<PollLoop> loops = Find(good);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].program, PollLoop::kSdp);
  EXPECT_EQ(loops[0].top, 0x103u);
  EXPECT_EQ(loops[0].head, 0x103u + 18);
  EXPECT_EQ(loops[0].end, 0x103u + good.size());
  std::vector<uint8_t> bytes = good;
  bytes[4] = 0x20;  // another command
  loops = Find(bytes);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].program, PollLoop::kPlain);
}

// The firmware hub's program loop as the build lays it out, its end taken
// at [esp] (no displacement); the same bytes with the source not advanced
// are a plain wait.
TEST(PollLoops, TheFirmwareHubProgramLoop) {
  const std::vector<uint8_t> good = {
      0x67, 0x8A, 0x17, 0x64, 0x67, 0x88, 0x2B, 0xE6, 0xE0, 0xE6, 0xE0, 0x64, 0x67,
      0x88, 0x13, 0xE6, 0xE0, 0xE6, 0xE0, 0x67, 0x66, 0x8B, 0x74, 0x24, 0x04,  // top
      0x64, 0x67, 0x88, 0x0B, 0xE6, 0xE0, 0xE6, 0xE0, 0x64, 0x67, 0x8A, 0x13, 0xF6,
      0xC2, 0x80, 0x75, 0x04, 0x66, 0x4E, 0x75, 0xEB,  // the wait
      0x66, 0x85, 0xF6, 0x74, 0x0B, 0x66, 0x43, 0x66, 0x47, 0x67, 0x66, 0x3B, 0x3C,
      0x24, 0x75, 0xC2};
  std::vector<PollLoop> loops = Find(good);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].kind, PollLoop::kStatus);
  EXPECT_EQ(loops[0].program, PollLoop::kHub);
  EXPECT_EQ(loops[0].top, 0x103u);
  EXPECT_EQ(loops[0].head, 0x103u + 25);
  EXPECT_EQ(loops[0].end, 0x103u + good.size());
  EXPECT_EQ(loops[0].pollsAt, 4);
  EXPECT_EQ(loops[0].endAt, 0);
  std::vector<uint8_t> bytes = good;
  bytes[54] = 0x46;
  loops = Find(bytes);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].program, PollLoop::kPlain);
}

// Each of these would make the tool count or read otherwise than the CPU.
TEST(PollLoops, LookAlikesAreLeftToTheEmulator) {
  const std::vector<uint8_t> good = {0x64, 0x67, 0x8A, 0x01, 0x64, 0x67, 0x32, 0x01,
                                     0xA8, 0x40, 0x74, 0x04, 0x66, 0x4A, 0x75, 0xF0};
  struct Case {
    const char* what;
    size_t at;
    uint8_t byte;
  } cases[] = {
      {"the reads at two registers", 7, 0x02},
      {"another bit tested", 9, 0x80},
      {"the count in the register of the reads", 13, 0x48},
      {"the count in the address register", 13, 0x49},
      {"the count in SP", 13, 0x4C},
      {"a jump back elsewhere", 15, 0xEE},
      {"a displacement in the address", 3, 0x41},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.byte;
    EXPECT_TRUE(Find(bytes).empty()) << c.what;
  }
  // A loop that runs past the end of its function is not taken either.
  std::vector<uint8_t> com = {0x90};
  com.insert(com.end(), good.begin(), good.end());
  EXPECT_TRUE(FindPollLoops(com, {{0x100, 10}}).empty());
}

}  // namespace
}  // namespace promburn_dos
