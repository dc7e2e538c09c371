// The firmware hub driver on simulated parts: the command and status steps
// of an erase, what the status bits make of an erase or a program, the lock
// registers and a lock that never opens.
#include "flash/fwh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash/identify.h"
#include "run_test_support.h"

namespace {

using namespace runtest;

TEST(FwhErase, ClearStatusEraseReadyWaitClearStatus) {
  Board board(PartBoard("n82802ab", '3'));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  // Only the bottom 64 KB block holds data: one erase call.
  std::vector<uint8_t>& cells = board.flash();
  for (size_t i = 0x1000; i < cells.size(); ++i) cells[i] = 0xFF;
  StepRecorder rec;
  board.watch([&](const Access& a) {
    rec(a);
    if (a.write8() && a.value == 0x40) {
      rec.on = false;  // the program pass has begun
      board.unwatch();
    }
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 0) << board.result().error << board.console();
  EXPECT_EQ(board.flash(), board.image());

  const std::vector<std::string>& s = rec.steps;
  size_t at = 0;
  while (at < s.size() && s[at] != "w fff80000 20") ++at;
  ASSERT_GE(at, 4u);
  ASSERT_LT(at, s.size());
  at -= 4;
  const std::vector<std::string> head = {"w fff80000 ff", "delay 2", "w fff80000 50", "delay 2",
                                         "w fff80000 20", "delay 2", "w fff80000 d0", "delay 2"};
  ASSERT_GE(s.size(), at + head.size());
  EXPECT_EQ(std::vector<std::string>(s.begin() + at, s.begin() + at + head.size()), head);
  at += head.size();
  // The ready wait: 70h, its pause, a status read; until the part is ready.
  int polls = 0;
  while (at + 2 < s.size() && s[at] == "w fff80000 70") {
    EXPECT_EQ(s[at + 1], "delay 2");
    EXPECT_EQ(s[at + 2], "r fff80000");
    at += 3;
    ++polls;
  }
  EXPECT_GT(polls, 1);  // a block erase keeps the part busy for many polls
  const std::vector<std::string> tail = {"w fff80000 ff", "delay 2", "w fff80000 50", "delay 2"};
  ASSERT_GE(s.size(), at + tail.size());
  EXPECT_EQ(std::vector<std::string>(s.begin() + at, s.begin() + at + tail.size()), tail);
}

// Each byte of the program pass: 40h and its pause, the data byte and its
// pause, then the ready wait (70h, its pause, a status read) until the part
// is ready; the next byte at the next address.
TEST(FwhProgram, EachByteIsCommandDataThenTheReadyWait) {
  // A blank part: no erase comes first.
  Board board(PartBoard("n82802ab", '3', nullptr, "blank"));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  StepRecorder rec;
  rec.on = false;
  int bytes = 0;
  board.watch([&](const Access& a) {
    if (a.write8() && a.value == 0x40 && !rec.on) rec.on = true;  // the program pass begins
    if (rec.on && a.write8() && a.value == 0x40 && ++bytes > 3) board.unwatch();
    rec(a);
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 0) << board.result().error << board.console();
  ASSERT_GT(bytes, 3);
  const std::vector<std::string>& s = rec.steps;
  ASSERT_FALSE(s.empty());
  uint32_t address = 0;
  ASSERT_EQ(std::sscanf(s[0].c_str(), "w %x 40", &address), 1) << s[0];
  size_t at = 0;
  char line[32];
  for (int b = 0; b < 3; ++b, ++address) {
    SCOPED_TRACE(b);
    const uint8_t data = board.image()[address - 0xFFF80000];
    std::snprintf(line, sizeof line, "w %08x 40", address);
    const std::string command = line;
    std::snprintf(line, sizeof line, "w %08x %02x", address, data);
    const std::string value = line;
    ASSERT_GE(s.size(), at + 4);
    EXPECT_EQ(std::vector<std::string>(s.begin() + at, s.begin() + at + 4),
              (std::vector<std::string>{command, "delay 2", value, "delay 2"}));
    at += 4;
    std::snprintf(line, sizeof line, "w %08x 70", address);
    const std::string status = line;
    std::snprintf(line, sizeof line, "r %08x", address);
    const std::string read = line;
    int polls = 0;
    while (at + 2 < s.size() && s[at] == status) {
      EXPECT_EQ(s[at + 1], "delay 2");
      EXPECT_EQ(s[at + 2], read);
      at += 3;
      ++polls;
    }
    EXPECT_GT(polls, 0);
  }
}

TEST(FwhStatus, ErrorBitsFailTheOperation) {
  const struct {
    const char* fault;   // flash.faults.statusError, or null
    const char* ending;  // the name of the final message's text
    int status;
  } cases[] = {
      {nullptr, "flashComplete", 0},
      {"erase", "eraseFail", 1},    // status A0h after the erase
      {"vppLow", "eraseFail", 1},   // A8h: Vpp low and erase error
      {"program", "writeFail", 1},  // the erase passes, 90h after programming
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "none");
    nlohmann::json faults = nullptr;
    if (c.fault != nullptr) faults = {{"statusError", c.fault}};
    Board board(PartBoard("n82802ab", '3', faults));
    board.keepTrace(false);
    board.addImage("NEW.ROM", 0x80000, '3');
    ASSERT_EQ(board.run(" NEW.ROM /C").status, c.status) << board.result().error;
    EXPECT_TRUE(EndsWith(board.console(), Text(c.ending))) << board.console();
    if (c.status == 0) {
      EXPECT_EQ(board.flash(), board.image());
    }
  }
}

TEST(FwhStatus, AReadyWaitEndsAtItsBound) {
  // A part that never reports ready after its first byte program (a blank
  // part needs no erase, so that is the first wait): the wait polls exactly
  // its bound, one 70h command and one status read a poll, and the write
  // fails.
  Board board(PartBoard("n82802ab", '3', {{"toggleStuck", true}}, "blank"));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  bool programmed = false;
  uint32_t polls = 0, statusReads = 0;
  board.watch([&](const Access& a) {
    if (a.where != 0xFFF80000) return;
    if (a.write8() && a.value == 0x40) programmed = true;
    if (!programmed) return;
    if (a.write8() && a.value == 0x70) ++polls;
    if (a.read8()) ++statusReads;
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 1) << board.result().error;
  EXPECT_TRUE(EndsWith(board.console(), Text("writeFail"))) << board.console();
  EXPECT_EQ(polls, kFwhReadyPollsByte);
  EXPECT_EQ(statusReads, kFwhReadyPollsByte);
}

TEST(OpenFwhLocks, LockRegistersByIdWrittenAndReadBack) {
  const struct {
    const char* part;
    uint32_t firstLock;
  } cases[] = {
      {"id-3c20", 0xFF780002},
      {"n82802ab", 0xFFB80002},
      {"m50fw040", 0xFFB80002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Board board(PartBoard(c.part, '3'));
    board.keepTrace(false);
    std::vector<std::string> cycles;      // every lock register cycle
    std::vector<uint32_t> lockAddresses;  // each register, at its first write
    board.watch([&](const Access& a) {
      if (!(a.write8() || a.read8()) || (a.where & 0xFFFF) != 0x0002 || a.where >= 0xFFF00000)
        return;
      char text[32];
      std::snprintf(text, sizeof text, "%s %08x %02x", a.op.c_str(), a.where, a.value);
      cycles.push_back(text);
      if (a.write8() && (lockAddresses.empty() || lockAddresses.back() != a.where)) {
        lockAddresses.push_back(a.where);
      }
    });
    ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
    std::vector<uint32_t> expectedAddresses;
    for (uint32_t k = 0; k < 8; ++k) expectedAddresses.push_back(c.firstLock + k * 0x10000);
    EXPECT_EQ(lockAddresses, expectedAddresses);
    // A register that reads back 00h at once gets one write and one read.
    std::vector<std::string> expected;
    for (uint32_t address : expectedAddresses) {
      char w[32], r[32];
      std::snprintf(w, sizeof w, "w8 %08x 00", address);
      std::snprintf(r, sizeof r, "r8 %08x 00", address);
      expected.push_back(w);
      expected.push_back(r);
    }
    EXPECT_EQ(cycles, expected);
    EXPECT_EQ(FwhLockedBlocks(), 0);
  }
}

TEST(OpenFwhLocks, ALockThatNeverOpensFailsTheFirstEraseThere) {
  Board board(PartBoard("n82802ab", '3', {{"lockStuck", true}}));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  const std::vector<uint8_t> before = board.flash();
  int lockWrites = 0;
  int eraseCommands = 0;
  board.watch([&](const Access& a) {
    if (!a.write8()) return;
    if (a.where == 0xFFB80002) ++lockWrites;
    if (a.where >= 0xFFF80000 && a.value == 0x20) ++eraseCommands;
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 1) << board.result().error;
  EXPECT_TRUE(EndsWith(board.console(), Text("eraseFail"))) << board.console();
  EXPECT_EQ(lockWrites, kFwhLockTries);
  EXPECT_EQ(FwhLockedBlocks(), 0xFF);
  EXPECT_EQ(eraseCommands, 0);  // failed without a command to the part
  EXPECT_EQ(board.flash(), before);

  // The next run in the same process starts with no block remembered.
  Board healthy(PartBoard("n82802ab", '3'));
  healthy.keepTrace(false);
  ASSERT_EQ(healthy.run(" /I").status, 1) << healthy.result().error;
  EXPECT_EQ(FwhLockedBlocks(), 0);
}

}  // namespace
