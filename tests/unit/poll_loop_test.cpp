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
