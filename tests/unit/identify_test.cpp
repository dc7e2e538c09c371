// The size-code bases, the ROM size check, and identification on simulated
// boards. (The part table's rows are checked where it is defined, at compile
// time.)
#include "flash/identify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_state.h"
#include "flash/families.h"
#include "flash/flash_window.h"
#include "run_test_support.h"

namespace {

using runtest::Text;

TEST(SizeCodeBase, SevenCodesAndASafeAnswerForOthers) {
  const struct {
    uint8_t code;
    uint32_t base;
  } cases[] = {
      {'0', 0xFFFF0000},
      {'1', 0xFFFE0000},
      {'2', 0xFFFC0000},
      {'3', 0xFFF80000},
      {'4', 0xFFF00000},
      {'5', 0xFFF00000},
      {'6', 0xFFF00000},
      // Outside the table: the 512 KB base, never an index past its end.
      {'7', 0xFFF80000},
      {'/', 0xFFF80000},
      {0x00, 0xFFF80000},
      {0xFF, 0xFFF80000},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeCodeBaseFor(c.code), c.base) << "code " << int(c.code);
}

TEST(CheckRomFileSize, ExpectedSizeByCode) {
  const struct {
    uint8_t code;
    uint32_t fileSize;
    uint32_t expected;
    bool equal;
  } cases[] = {
      {'2', 0x40000, 0x40000, true},
      {'2', 0x80000, 0x40000, false},
      {'3', 0x80000, 0x80000, true},
      {'3', 0x7FFFF, 0x80000, false},
      {'4', 0x100000, 0x100000, true},
      {'5', 0x60000, 0x60000, true},
      {'5', 0x100000, 0x60000, false},
      // No expected size: 0 is stored and even an empty file is refused.
      {'0', 0x10000, 0, false},
      {'1', 0, 0, false},
      {'6', 0x100000, 0, false},
      {0xFF, 0, 0, false},
  };
  for (const auto& c : cases) {
    ResetRunState();
    g_run.romSizeCode = c.code;
    g_run.romFileSize = c.fileSize;
    g_run.expectedRomSize = 0x12345678;
    EXPECT_EQ(CheckRomFileSize(), c.equal) << "code " << int(c.code) << " size " << c.fileSize;
    EXPECT_EQ(g_run.expectedRomSize, c.expected) << "code " << int(c.code);
  }
}

// --- identification on simulated boards -------------------------------------

using runtest::Access;
using runtest::Board;
using runtest::PartBoard;

// The identify-only trace lines of a /I run: each "\r\nAAAA IIII " pair as
// the address word and the id word.
struct TraceLine {
  uint16_t address;
  uint16_t id;
};

std::vector<TraceLine> IdentifyTraceLines(const std::string& console) {
  std::vector<TraceLine> lines;
  size_t at = 0;
  while ((at = console.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (console.size() < at + 10 || console[at + 4] != ' ' || console[at + 9] != ' ') continue;
    bool hex = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8})
      hex = hex && std::isxdigit(static_cast<unsigned char>(console[at + i]));
    if (!hex) continue;
    lines.push_back({static_cast<uint16_t>(std::stoul(console.substr(at, 4), nullptr, 16)),
                     static_cast<uint16_t>(std::stoul(console.substr(at + 5, 4), nullptr, 16))});
  }
  return lines;
}

TEST(IdentifyFlashPart, UnclaimedPartTriesEveryFamilyInOrder) {
  Board board(PartBoard("mm29f040", '3'));  // answers 01A4h, which no family claims
  board.keepTrace(false);
  int gtkAutoselects = 0;
  board.watch([&](const Access& a) {
    if (a.write8() && a.where == 0xFFF85555 && a.value == 0x90) ++gtkAutoselects;
  });
  ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;

  const std::vector<TraceLine> lines = IdentifyTraceLines(board.console());
  // A1, A3, A5, A6, B0, B1, B2, B3, B4, B5, B8; A9, B6 and B7 print none.
  const uint16_t expected[] = {0x0AAA, 0x02AA, 0x2AAA, 0x2AAA, 0x0555, 0x2AAA,
                               0x02AA, 0x0000, 0x2AAA, 0x2AAA, 0x2AAA};
  ASSERT_EQ(lines.size(), std::size(expected)) << board.console();
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].address, expected[i]) << "line " << i;
  // The rows that unlock with 5555h/2AAAh read the part's real id.
  for (size_t i : {2, 3, 5, 8, 9, 10}) EXPECT_EQ(lines[i].id, 0x01A4) << "line " << i;
  // Every 5555h/2AAAh identify sends one autoselect; the two GTK rows send
  // four each when the part never answers 9Bh.
  EXPECT_EQ(gtkAutoselects, 6 + 2 * 4);
  EXPECT_EQ(g_flashId, kNoFlashId);
  EXPECT_EQ(g_run.romSizeCode, 0xFF);
  EXPECT_EQ(g_run.identifiedFamily, nullptr);
}

TEST(IdentifyFlashPart, FirstClaimingRowWins) {
  const struct {
    const char* part;
    char sizeCode;
    size_t traceLines;  // printed before the claim stopped the loop
    uint16_t lastAddress;
    uint16_t lastId;
    char table;
    uint8_t row;
    uint16_t flashId;
  } cases[] = {
      // A401h answers B1 (5555h/2AAAh) before B2 (555h/2AAh) is tried.
      {"am29f040b", '3', 6, 0x2AAA, 0xA401, 'B', 1, 0xA401},
      // The id at 100h/101h wins over what offsets 0 and 1 answer.
      {"en29f002t", '2', 1, 0x0AAA, 0x921C, 'A', 1, 0x921C},
      // 04h at 0 and D2h at 2: D204h, claimed by B0 with AAAh first.
      {"id-d204", '3', 5, 0x0555, 0xD204, 'B', 0, 0xD204},
      {"n82802ab", '3', 8, 0x0000, 0xAD89, 'B', 3, 0xAD89},
      {"sst28sf040a", '3', 10, 0x2AAA, 0, 'B', 7, 0x04BF},
      {"w29c040", '3', 11, 0x2AAA, 0x46DA, 'B', 8, 0x46DA},
      {"gtk35lv020", '2', 4, 0x2AAA, 0x019B, 'A', 9, 0x019B},
      {"gtk35lv040", '3', 10, 0x2AAA, 0x849B, 'B', 6, 0x849B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Board board(PartBoard(c.part, c.sizeCode));
    board.keepTrace(false);
    ASSERT_EQ(board.run(" /I").status, 1) << board.result().error;
    const auto lines = IdentifyTraceLines(board.console());
    ASSERT_EQ(lines.size(), c.traceLines) << board.console();
    EXPECT_EQ(lines.back().address, c.lastAddress);
    if (c.lastId != 0) {
      EXPECT_EQ(lines.back().id, c.lastId);
    }
    EXPECT_EQ(g_flashId, c.flashId);
    ASSERT_NE(g_run.identifiedFamily, nullptr);
    EXPECT_EQ(g_run.identifiedFamily->key.table, c.table);
    EXPECT_EQ(g_run.identifiedFamily->key.row, c.row);
    EXPECT_EQ(g_run.romSizeCode, c.table == 'A' ? '2' : '3');
  }
}

TEST(ShowFlashPart, VendorLineAndWhatTheRunDoesNext) {
  const std::string kVendor = Text("partVendor");
  const struct {
    const char* part;
    char sizeCode;
    size_t imageSize;
    const char* name;    // the name of the part name's text, or null
    const char* ending;  // the name of the final message's text
    int status;
  } cases[] = {
      // Claimed by B5 but not in the table: shown as unknown, flashed anyway.
      {"id-d7bf", '3', 0x80000, "unknownFlash", "flashComplete", 0},
      // In the table but no family claims it.
      {"mm29f040", '3', 0x80000, "unknownFlash", "notSupported", 1},
      // A 256 KB part and a 512 KB file: the size check ends the run first.
      {"sst39sf020", '2', 0x80000, nullptr, "fileSizeNotMatch", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Board board(PartBoard(c.part, c.sizeCode));
    board.keepTrace(false);
    board.addImage("NEW.ROM", c.imageSize, '3');
    ASSERT_EQ(board.run(" NEW.ROM /C").status, c.status) << board.result().error << board.console();
    const std::string& out = board.console();
    if (c.name != nullptr) {
      EXPECT_TRUE(board.consoleHas(kVendor + Text(c.name))) << out;
    } else {
      EXPECT_FALSE(board.consoleHas(kVendor)) << out;
    }
    const std::string& ending = Text(c.ending);
    ASSERT_GE(out.size(), ending.size());
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending) << out;
  }
  // After the unknown-but-claimed run the id is 0000h, not "nothing found".
  Board board(PartBoard("id-d7bf", '3'));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 0);
  EXPECT_EQ(g_flashId, 0x0000);
  EXPECT_EQ(board.flash(), board.image());
}

}  // namespace
