// Delays counted in hardware events, CMOS invalidation and the restart.
#include "hardware/cmos_delay.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "sim/cmos.h"

namespace {

using namespace runtest;

std::vector<std::string> InvalidateCmosLines() {
  std::vector<std::string> lines;
  const char* writes[][2] = {{"8e", "40"}, {"ae", "ff"}, {"af", "ff"}, {"be", "ff"}, {"bf", "ff"}};
  for (auto& w : writes) {
    lines.push_back(std::string("out8 0070 ") + w[0]);
    for (int i = 0; i < 3; ++i) lines.push_back("out8 00e0 00");
    lines.push_back(std::string("out8 0071 ") + w[1]);
    for (int i = 0; i < 3; ++i) lines.push_back("out8 00e0 00");
  }
  return lines;
}

TEST(Cmos, InvalidateWritesFiveRegistersWithNmiMasked) {
  Board board;
  sim::Machine& machine = board.machine();
  const auto before = machine.cmos().bytes();
  Inside r = board.inside([] { InvalidateCmos(); });
  ASSERT_TRUE(r.ran);

  EXPECT_EQ(r.trace, InvalidateCmosLines());
  const auto& after = machine.cmos().bytes();
  EXPECT_EQ(after[0x0E], 0x40);
  for (int reg : {0x2E, 0x2F, 0x3E, 0x3F}) EXPECT_EQ(after[reg], 0xFF) << reg;
  for (int reg = 0; reg < 128; ++reg) {
    if (reg == 0x0E || reg == 0x2E || reg == 0x2F || reg == 0x3E || reg == 0x3F) continue;
    EXPECT_EQ(after[reg], before[reg]) << reg;
  }
  EXPECT_TRUE(machine.cmos().nmiMasked());
}

// The level of port 61h bit 4 in each poll of a wait, as a string of 0 and 1.
std::string Levels(const std::vector<std::string>& trace) {
  std::string levels;
  for (const std::string& line : trace) {
    if (line.rfind("in8 0061 ", 0) != 0) {
      ADD_FAILURE() << "unexpected access " << line;
      continue;
    }
    levels += (std::stoul(line.substr(9), nullptr, 16) & 0x10) ? '1' : '0';
  }
  return levels;
}

TEST(RefreshToggle, WaitsEndOnTheRightLevelsFromAnyPhase) {
  // IoDelay before the wait moves its start across the 15 us level.
  for (uint16_t phase = 0; phase < 32; phase += 3) {
    SCOPED_TRACE(phase);
    Board board;
    sim::Machine& machine = board.machine();
    std::vector<std::string> one, three;
    Inside r = board.inside([&] {
      IoDelay(phase);
      size_t start = machine.trace().lines().size();
      WaitRefreshToggles(1);
      size_t middle = machine.trace().lines().size();
      WaitRefreshToggles(3);
      const auto& lines = machine.trace().lines();
      one.assign(lines.begin() + start, lines.begin() + middle);
      three.assign(lines.begin() + middle, lines.end());
    });
    ASSERT_TRUE(r.ran);
    // Count 1 returns at the first poll that reads bit 4 set.
    EXPECT_TRUE(std::regex_match(Levels(one), std::regex("0*1"))) << Levels(one);
    // Count 3: a 1, then a 0, then a 1 again.
    EXPECT_TRUE(std::regex_match(Levels(three), std::regex("0*1+0+1"))) << Levels(three);
  }
}

TEST(RefreshToggle, CountZeroWaits65536Levels) {
  Board board;
  board.keepTrace(false);
  sim::Machine& machine = board.machine();
  uint64_t elapsed = 0;
  Inside r = board.inside([&] {
    WaitRefreshToggles(1);  // start at the beginning of a level
    const uint64_t start = machine.clock().now();
    WaitRefreshToggles(0);
    elapsed = machine.clock().now() - start;
  });
  ASSERT_TRUE(r.ran);
  // 65536 levels of 15.0857 us, the first of which has already begun.
  const uint64_t levelNs = 15085;
  EXPECT_GT(elapsed, 65535 * levelNs);
  EXPECT_LT(elapsed, 65537 * (levelNs + 1));
}

TEST(RefreshToggle, AStoppedToggleIsNoticedOnceThenLevelsAreDelayWrites) {
  // Bit 4 never moves: the first level's polls run out, and every later
  // level of this wait and of the next ones is 15 writes to port E0h, so ten
  // erase polls cost 65536 reads, not 670 times that, and none is shorter
  // than its 67 levels of 15 us.
  Board board("bare-rom", R"({"systemControlPort": {"faults": {"refreshToggleStuck": true}}})");
  sim::Machine& machine = board.machine();
  uint64_t elapsed = 0;
  Inside r = board.inside([&] {
    const uint64_t start = machine.clock().now();
    for (int i = 0; i < 10; ++i) WaitRefreshToggles(67);
    elapsed = machine.clock().now() - start;
  });
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(CountLines(r.trace, "in8 0061 "), 65536u);
  EXPECT_EQ(CountLines(r.trace, "out8 00e0 00"), (10u * 67 - 1) * 15);
  EXPECT_EQ(r.trace.size(), 65536u + (10u * 67 - 1) * 15);
  EXPECT_GE(elapsed, 10u * 67 * 15000);
}

TEST(Restart, OneResetCommandAfterTheCmosWrites) {
  // A verified flash with C and R: CMOS invalidated, then FEh to port 64h
  // with no wait for the controller, then the halt that the reset ends.
  Board board("piix4-sst39sf020");
  board.addFile("BIOS.ROM", Image(0x40000));
  board.run(" BIOS.ROM /C /R");
  EXPECT_EQ(board.result().status, 3);  // the machine restarted
  const auto& t = board.trace();
  const size_t cmos = FindRun(t, InvalidateCmosLines());
  ASSERT_NE(cmos, std::string::npos);
  const size_t reset = cmos + InvalidateCmosLines().size();
  ASSERT_LT(reset, t.size());
  EXPECT_EQ(t[reset], "out8 0064 fe");
  EXPECT_EQ(CountLines(t, "out8 0064 fe"), 1u);
  // Nothing but processor events after the command.
  for (size_t i = reset + 1; i < t.size(); ++i)
    EXPECT_TRUE(t[i] == "hlt" || t[i] == "reset") << t[i];
  EXPECT_NE(FindLine(t, "reset", reset), std::string::npos);
  // The run ended at the reset: no final message.
  EXPECT_FALSE(board.consoleHas(Words(Text("flashComplete"))));
}

}  // namespace
