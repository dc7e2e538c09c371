// Entering flat real mode: the keyboard-controller A20 sequence, the NMI
// mask, the refusal under a V86 memory manager and the bounded waits.
#include "hardware/flat_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_test_support.h"
#include "sim/cmos.h"
#include "sim/keyboard_controller.h"

namespace {

bool IsStatusPoll(const std::string& line) { return line.rfind("in8 0064 ", 0) == 0; }

uint8_t PolledStatus(const std::string& line) {
  return static_cast<uint8_t>(std::stoul(line.substr(9), nullptr, 16));
}

// Everything but the status polls, in order.
std::vector<std::string> WithoutPolls(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace) {
    if (!IsStatusPoll(line)) out.push_back(line);
  }
  return out;
}

const std::vector<std::string> kSequence = {
    "cli", "out8 0064 d1", "out8 0080 df", "out8 0060 df", "out8 0064 ff", "out8 0070 8d", "flat"};

TEST(EnterFlatMode, A20SequenceNmiMaskAndFlatSegments) {
  bool entered = false, a20 = false, flat = false, interrupts = true, nmiMasked = false;
  unsigned lostWrites = 99;
  runtest::Board board;
  sim::Machine& machine = board.machine();
  runtest::Inside r = board.inside([&] {
    entered = EnterFlatMode();
    a20 = machine.keyboard().a20Enabled();
    flat = machine.cpu().flat;
    interrupts = machine.cpu().interruptsEnabled;
    nmiMasked = machine.cmos().nmiMasked();
    lostWrites = machine.keyboard().lostWrites();
  });
  ASSERT_TRUE(r.ran);

  EXPECT_TRUE(entered);
  EXPECT_EQ(WithoutPolls(r.trace), kSequence);
  // Each wait ends on a poll that finds the input buffer empty: before the
  // D1h command, before the output port byte (after the POST code), before
  // FFh and before the NMI mask.
  for (size_t i = 0; i < r.trace.size(); ++i) {
    const std::string& line = r.trace[i];
    if (line == "out8 0064 d1" || line == "out8 0080 df" || line == "out8 0064 ff" ||
        line == "out8 0070 8d") {
      ASSERT_GT(i, 0u);
      ASSERT_TRUE(IsStatusPoll(r.trace[i - 1])) << line;
      EXPECT_EQ(PolledStatus(r.trace[i - 1]) & 0x02, 0) << line;
    }
  }
  // And no wait polls on once the buffer is empty: in each run of polls
  // only the last finds bit 1 clear.
  int runs = 0;
  size_t polls = 0, misplaced = 0;
  for (size_t i = 0; i < r.trace.size(); ++i) {
    if (!IsStatusPoll(r.trace[i])) continue;
    ++polls;
    const bool last = i + 1 == r.trace.size() || !IsStatusPoll(r.trace[i + 1]);
    misplaced += ((PolledStatus(r.trace[i]) & 0x02) == 0) != last;
    runs += last;
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(misplaced, 0u) << "of " << polls << " polls";
  EXPECT_EQ(lostWrites, 0u);
  EXPECT_TRUE(a20);
  EXPECT_TRUE(flat);
  EXPECT_FALSE(interrupts);
  EXPECT_TRUE(nmiMasked);
}

TEST(EnterFlatMode, RefusedUnderV86WithNothingTouched) {
  bool entered = true;
  runtest::Board board("bare-rom", R"({"cpu": {"v86": true}})");
  runtest::Inside r = board.inside([&] { entered = EnterFlatMode(); });
  ASSERT_TRUE(r.ran);
  EXPECT_FALSE(entered);
  // No port, no cli, no flat.
  EXPECT_TRUE(r.trace.empty()) << "first line: " << r.trace.front();
}

TEST(EnterFlatMode, StuckControllerWaitsAreBounded) {
  bool entered = false;
  runtest::Board board("bare-rom",
                       R"({"keyboardController": {"faults": {"inputBufferStuck": true}}})");
  runtest::Inside r = board.inside([&] { entered = EnterFlatMode(); });
  ASSERT_TRUE(r.ran);
  EXPECT_TRUE(entered);
  // Four waits of 100000 polls each, and every write of the sequence made.
  size_t polls = 0;
  for (const std::string& line : r.trace) polls += IsStatusPoll(line) ? 1 : 0;
  EXPECT_EQ(polls, 4u * 100000u);
  EXPECT_EQ(WithoutPolls(r.trace), kSequence);
}

}  // namespace
