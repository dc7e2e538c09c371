// The page-write driver on a simulated part: sixteen page commands per 4 KB,
// each with 256 data writes and a toggle wait at the page's last byte; an
// erase that touches nothing; a page that never settles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flash/jedec.h"
#include "run_test_support.h"

namespace {

using runtest::Access;
using runtest::Board;
using runtest::PartBoard;

// Checks the flash traffic from the first page command on: each page is the
// three command cycles, 256 data writes at consecutive addresses, then
// toggle reads at its last address, and nothing else.
struct PageWatcher {
  std::vector<Access> beforeFirstPage;  // flash writes before it
  uint32_t pages = 0;
  uint32_t pageStart = 0;
  uint32_t dataWrites = 0;  // in the current page
  uint32_t reads = 0;       // after the current page's data
  int commandCycle = 0;     // 0 to 3 of the command
  std::vector<std::string> faults;
  std::vector<uint32_t> pageAddresses;

  void fault(const std::string& what) {
    if (faults.size() < 5) faults.push_back(what + " in page " + std::to_string(pages));
  }
  void endPage() {
    if (pages == 0) return;
    if (dataWrites != 256) fault("data writes " + std::to_string(dataWrites));
    if (reads < 2 || reads % 2 != 0) fault("toggle reads " + std::to_string(reads));
  }
  bool done = false;  // the verify's reads have begun

  void operator()(const Access& a) {
    if (done || !(a.write8() || a.read8()) || a.where < 0xFF000000) return;
    const bool command =
        a.write8() && ((a.where == 0xFFFF5555 && (a.value == 0xAA || a.value == 0xA0)) ||
                       (a.where == 0xFFFF2AAA && a.value == 0x55));
    if (command && commandCycle == 0 && a.value == 0xAA) {
      endPage();
      commandCycle = 1;
      return;
    }
    if (commandCycle == 1 || commandCycle == 2) {
      const bool expected = commandCycle == 1 ? (a.where == 0xFFFF2AAA && a.value == 0x55)
                                              : (a.where == 0xFFFF5555 && a.value == 0xA0);
      if (!expected) fault("broken command");
      if (++commandCycle == 3) {
        ++pages;
        dataWrites = 0;
        reads = 0;
      }
      return;
    }
    if (pages == 0) {
      if (a.write8()) beforeFirstPage.push_back(a);
      return;
    }
    if (a.write8()) {
      if (dataWrites == 0) pageStart = a.where, pageAddresses.push_back(a.where);
      if (reads != 0 || a.where != pageStart + dataWrites) fault("stray write");
      ++dataWrites;
    } else if (a.where == pageStart + 255) {
      ++reads;
    } else if (reads >= 2) {
      done = true;  // a read elsewhere after a finished page: the verify
    } else {
      fault("read away from the page's last byte");
    }
    commandCycle = 0;
  }
};

TEST(PageWriteProgram, SixteenPageCommandsPerBlockAndNoErase) {
  Board board(PartBoard("w29c040", '3'));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  // The first four blocks are followed page by page; the rest of the run
  // untraced, and the cells compared at the end.
  const uint32_t kWatchedPages = 4 * 16;
  PageWatcher watch;
  board.watch([&](const Access& a) {
    watch(a);
    if (watch.pages == kWatchedPages + 1) board.unwatch();
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 0) << board.result().error << board.console();
  EXPECT_EQ(watch.faults, std::vector<std::string>{});
  ASSERT_EQ(watch.pageAddresses.size(), kWatchedPages);
  for (uint32_t p = 0; p < watch.pageAddresses.size(); ++p) {
    ASSERT_EQ(watch.pageAddresses[p], 0xFFF80000 + p * 256) << "page " << p;
  }
  // The last flash write before the first page is the reset that ends the
  // claiming identify: the erase pass wrote nothing.
  ASSERT_FALSE(watch.beforeFirstPage.empty());
  const Access& last = watch.beforeFirstPage.back();
  EXPECT_EQ(last.where, 0xFFF85555u);
  EXPECT_EQ(last.value, 0xF0u);
  EXPECT_EQ(board.flash(), board.image());
}

TEST(PageWriteProgram, APageThatNeverSettlesFails) {
  Board board(PartBoard("w29c040", '3', {{"toggleStuck", true}}));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  PageWatcher watch;
  board.watch(std::ref(watch));
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 1) << board.result().error;
  const std::string ending = runtest::Text("writeFail");
  const std::string& out = board.console();
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  EXPECT_EQ(watch.pages, 1u);
  EXPECT_EQ(watch.dataWrites, 256u);
  EXPECT_EQ(watch.reads, 2 * kTogglePollsByte);
}

}  // namespace
