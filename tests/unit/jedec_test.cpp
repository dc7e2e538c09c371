// The JEDEC engine on simulated parts: where the command cycles go, how many
// erase commands a 4 KB block gets for each sector size, the GTK identify and
// configuration, and the bounded toggle wait.
#include "flash/jedec.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "flash/flash_window.h"
#include "flash/identify.h"
#include "run_test_support.h"
#include "sim/flash_jedec.h"

namespace {

using runtest::Access;
using runtest::Board;
using runtest::PartBoard;
using runtest::StepRecorder;
using runtest::Text;

// Follows the flash writes of a run and picks out the JEDEC command cycles:
// AAh at C1, 55h at C2, then a command byte at C1; after 80h a second
// unlock and the erase command at the sector.
struct CommandWatcher {
  struct Erase {
    uint32_t c1;
    uint32_t sector;
    uint8_t command;
  };
  std::vector<Erase> erases;
  std::set<uint32_t> programC1;   // first unlock addresses of A0h commands
  std::set<uint32_t> identifyC1;  // first unlock addresses of 90h commands
  std::vector<Access> writes;     // the last few flash writes

  void operator()(const Access& a) {
    if (!a.write8() || a.where < 0xFF000000) return;
    writes.push_back(a);
    if (writes.size() > 7) writes.erase(writes.begin());
    const size_t n = writes.size();
    auto at = [&](size_t back) -> const Access& { return writes[n - 1 - back]; };
    if (n >= 3 && at(2).value == 0xAA && at(1).value == 0x55 && at(0).where == at(2).where) {
      if (at(0).value == 0xA0) programC1.insert(at(0).where);
      if (at(0).value == 0x90) identifyC1.insert(at(0).where);
    }
    if (n >= 6 && at(5).value == 0xAA && at(4).value == 0x55 && at(3).value == 0x80 &&
        at(2).value == 0xAA && at(1).value == 0x55 && at(3).where == at(5).where) {
      erases.push_back({at(5).where, at(0).where, static_cast<uint8_t>(at(0).value)});
      writes.clear();
    }
  }
};

TEST(JedecErase, CommandsPerBlockFollowTheSectorSize) {
  const struct {
    const char* part;
    char sizeCode;
    size_t imageSize;
    uint16_t sectorSize;
    uint8_t eraseCommand;
    uint32_t c1;          // first unlock address of erase and program
    uint32_t identifyC1;  // and of the claiming identify
  } cases[] = {
      {"v29c51002t", '2', 0x40000, 0x200, 0x30, 0xFFFF5555, 0xFFFC5555},   // A5
      {"v29c51004t", '3', 0x80000, 0x400, 0x30, 0xFFFF5555, 0xFFF85555},   // B5
      {"gtk35lv040", '3', 0x80000, 0x800, 0x30, 0xFFFF5555, 0xFFF85555},   // B6
      {"sst39sf020", '2', 0x40000, 0x1000, 0x30, 0xFFFF5555, 0xFFFC5555},  // A5
      {"am29f002t", '2', 0x40000, 0, 0x30, 0xFFFF0555, 0xFFFC0555},        // A1
      {"sst49lf004a", '3', 0x80000, 0, 0x50, 0xFFFF5555, 0xFFF85555},      // B4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Board board(PartBoard(c.part, c.sizeCode));
    board.keepTrace(false);
    board.addImage("NEW.ROM", c.imageSize, c.sizeCode);
    // Only two 4 KB blocks hold data, so the erase pass skips the others as
    // blank; the trace is followed up to the first program command.
    std::vector<uint8_t>& cells = board.flash();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i >= 0x2000 && (i < 0x12000 || i >= 0x13000)) cells[i] = 0xFF;
    }
    CommandWatcher watch;
    board.watch([&](const Access& a) {
      watch(a);
      if (!watch.programC1.empty()) board.unwatch();
    });
    ASSERT_EQ(board.run(" NEW.ROM /C").status, 0) << board.result().error << board.console();
    EXPECT_EQ(g_sectorSize, c.sectorSize);
    EXPECT_EQ(g_eraseCommand, c.eraseCommand);
    EXPECT_EQ(board.flash(), board.image());

    // Erase commands grouped by the 4 KB block the pass erased.
    std::map<uint32_t, std::vector<uint32_t>> byBlock;
    for (const auto& e : watch.erases) {
      EXPECT_EQ(e.c1, c.c1);
      EXPECT_EQ(e.command, c.eraseCommand);
      byBlock[e.sector & ~0xFFFu].push_back(e.sector);
    }
    // Blocks 0000h, 1000h and 12000h hold data. When one command erases a
    // whole 64 KB sector, erasing block 0000h blanks block 1000h too, and the
    // pass skips it.
    ASSERT_EQ(byBlock.size(), c.sectorSize == 0 ? 2u : 3u);
    const uint32_t perBlock = c.sectorSize == 0 ? 1 : 0x1000 / c.sectorSize;
    for (const auto& [block, sectors] : byBlock) {
      ASSERT_EQ(sectors.size(), perBlock) << std::hex << "block " << block;
      for (uint32_t k = 0; k < perBlock; ++k) EXPECT_EQ(sectors[k], block + k * c.sectorSize);
    }
    EXPECT_EQ(watch.programC1, std::set<uint32_t>{c.c1});
    // The identify addresses its cycles from the size-code base instead.
    EXPECT_TRUE(watch.identifyC1.count(c.identifyC1)) << std::hex << c.identifyC1;
    EXPECT_FALSE(watch.identifyC1.count(c.c1) && c.c1 != c.identifyC1);
  }
  // The parameters start afresh in each run: the firmware-hub row sets
  // neither, so the 50h of the run before must not survive.
  ASSERT_EQ(g_eraseCommand, 0x50);
  Board board(PartBoard("m50fw040", '3'));
  board.keepTrace(false);
  ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
  EXPECT_EQ(g_flashId, 0x2C20);
  EXPECT_EQ(g_sectorSize, kInitialSectorSize);
  EXPECT_EQ(g_eraseCommand, kInitialEraseCommand);
}

// The trace of a run after the last line equal to `start`, as compact text:
// flash cycles as "w fffc5555 aa" / "r fffc0004", and each run of
// delay-port writes as "delay N".
std::vector<std::string> FlashStepsAfter(const std::vector<std::string>& lines,
                                         const std::string& start) {
  size_t from = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == start) from = i + 1;
  }
  StepRecorder recorder;
  for (size_t i = from; i < lines.size(); ++i) recorder(runtest::ParseAccess(lines[i]));
  recorder.flush();
  return recorder.steps;
}

TEST(GtkIdentify, AClaimedPartIsLeftReadingTheArray) {
  // Row B6 claims the part in its id mode; with no reset a save would copy
  // 9Bh 84h, and a warm restart would fetch them.
  const std::pair<const char*, char> parts[] = {{"gtk35lv020", '2'}, {"gtk35lv040", '3'}};
  for (const auto& [part, sizeCode] : parts) {
    SCOPED_TRACE(part);
    Board board(PartBoard(part, sizeCode));
    board.keepTrace(false);
    ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
    auto* flash = dynamic_cast<sim::JedecFlash*>(board.machine().flash());
    ASSERT_NE(flash, nullptr);
    EXPECT_FALSE(flash->inAutoselect());
  }
}

TEST(GtkIdentify, ClaimThenConfigurationSequence) {
  // A generated BIOS has code at base + 4 and gets the three extra commands.
  // Blank contents read FFh there and skip them; a blank flash also shadows
  // FFh as the BIOS size code, which takes the 512 KB base, where this
  // 256 KB part answers through its alias.
  const struct {
    const char* contents;
    uint32_t base;
    bool configured;
  } cases[] = {{"bios", 0xFFFC0000, true}, {"blank", 0xFFF80000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    Board board(PartBoard("gtk35lv020", '2', nullptr, c.contents));
    ASSERT_EQ(board.flash()[4] != 0xFF, c.configured);
    ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
    EXPECT_EQ(g_flashId, 0x019B);
    EXPECT_EQ(g_sectorSize, 0x800);

    auto hex = [](const char* format, uint32_t a, uint32_t v = 0) {
      char text[32];
      std::snprintf(text, sizeof text, format, a, v);
      return std::string(text);
    };
    const auto& lines = board.trace();
    int autoselects = 0;
    for (const auto& line : lines) autoselects += line == hex("w8 %08x 90", c.base + 0x5555);
    EXPECT_EQ(autoselects, 2 + 2);  // A5 and A6 once; A9 answers 9Bh at once, then the device code

    std::vector<std::string> expected;
    auto cmd = [&](uint8_t command) {
      expected.push_back(hex("w %08x aa", c.base + 0x5555));
      expected.push_back(hex("w %08x 55", c.base + 0x2AAA));
      expected.push_back(hex("w %08x %02x", c.base + 0x5555, command));
    };
    auto data = [&](uint8_t value) { expected.push_back(hex("w %08x %02x", c.base + 4, value)); };
    // Back-to-back delays show as one run of delay-port writes.
    unsigned lastDelay = 0;
    auto delay = [&](unsigned n) {
      if (!expected.empty() && expected.back().rfind("delay ", 0) == 0) {
        n += lastDelay;
        expected.pop_back();
      }
      lastDelay = n;
      expected.push_back("delay " + std::to_string(n));
    };
    cmd(0xB0), delay(2);
    cmd(0xB8), delay(2);
    cmd(0x50), data(0x80), delay(2);
    cmd(0xC0), expected.push_back(hex("r %08x", c.base + 4)), delay(2);
    if (c.configured) {
      cmd(0x50), data(0x81), delay(2);
      cmd(0x51), data(0x00), delay(2);
      cmd(0x51), data(0x01), delay(2);
    }
    delay(65535);  // the long pause
    cmd(0xF0);     // back to the array; the /I run ends right after identification

    std::vector<std::string> steps = FlashStepsAfter(lines, hex("r8 %08x 01", c.base + 1));
    if (steps.size() > expected.size()) steps.resize(expected.size());
    EXPECT_EQ(steps, expected);
  }
}

TEST(WaitToggleDone, APartThatNeverSettlesFailsWithinTheBound) {
  const struct {
    const char* contents;
    const char* ending;  // the name of the final message's text
    uint32_t polls;
  } cases[] = {
      // Blank flash: the erase pass has nothing to do, the first byte
      // programmed never settles.
      {"blank", "writeFail", kTogglePollsByte},
      {"bios", "eraseFail", kTogglePollsErase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    Board board(PartBoard("sst39sf020", '2', {{"toggleStuck", true}}, c.contents));
    board.keepTrace(false);
    board.addImage("NEW.ROM", 0x40000, '2');
    std::map<uint32_t, uint32_t> readsAfterLastWrite;
    uint32_t lastWrite = 0;
    uint32_t reads = 0;
    auto watch = [&](const Access& a) {
      if (a.where < 0xFF000000) return;
      if (a.write8()) {
        lastWrite = a.where;
        reads = 0;
      } else if (a.read8() && a.where == lastWrite) {
        readsAfterLastWrite[lastWrite] = ++reads;
      }
    };
    // Only the byte case is traced: the erase bound is thirty million polls.
    const bool traced = std::string(c.contents) == "blank";
    if (traced) board.watch(watch);
    ASSERT_EQ(board.run(" NEW.ROM /C").status, 1) << board.result().error;
    const std::string& out = board.console();
    const std::string& ending = Text(c.ending);
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    if (traced) {
      EXPECT_EQ(reads, 2 * c.polls);  // two reads a poll, and then the run ends
    }
    // About 1 us of bus time a poll: the bound is reached in about 1 s
    // (byte) or 30 s (erase) of simulated time, not much later.
    const double seconds = board.machine().clock().now() / 1e9;
    EXPECT_GT(seconds, c.polls * 0.5e-6);
    EXPECT_LT(seconds, c.polls * 2.5e-6 + 5);
  }
}

}  // namespace

TEST(JedecBlockLocks, EveryLockOfThePartIsOpenedAndTheFlashCompletes) {
  // The 256 KB part has a lock register per 16 KB block, the 512 KB parts
  // one per 64 KB block; a block left locked would stop the erase pass half
  // way through.
  const struct {
    const char* part;
    char sizeCode;
    size_t size;
    uint32_t first;
    uint32_t step;
    unsigned count;
  } cases[] = {{"sst49lf002a", '2', 0x40000, 0xFFBC0002, 0x4000, 16},
               {"sst49lf004a", '3', 0x80000, 0xFFB80002, 0x10000, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    runtest::Board board(runtest::PartBoard(c.part, c.sizeCode));
    ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
    std::vector<uint32_t> lockWrites;
    for (const auto& line : board.trace()) {
      const runtest::Access a = runtest::ParseAccess(line);
      if (a.write8() && a.where < 0xFFC00000u) lockWrites.push_back(a.where);
    }
    std::vector<uint32_t> expected;
    for (unsigned k = 0; k < c.count; ++k) expected.push_back(c.first + k * c.step);
    EXPECT_EQ(lockWrites, expected);

    runtest::Board flash(runtest::PartBoard(c.part, c.sizeCode));
    flash.keepTrace(false);
    flash.addImage("NEW.ROM", c.size, c.sizeCode);
    ASSERT_EQ(flash.run(" NEW.ROM").status, 0) << flash.console();
    EXPECT_EQ(flash.flash(), flash.image());
  }
}
