// The console output forms, run inside a simulated run.
#include "base/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/run_state.h"
#include "run_test_support.h"
#include "sim/text_screen.h"

namespace {

// Runs body inside a simulated run on a new board and returns the console text captured for it.
// Each call builds its own board, so nothing printed by one check reaches the next. EXPECT_TRUE
// does not stop the function: if body never ran, the caller still gets a string to compare.
std::string Printed(const std::function<void()>& body) {
  runtest::Board board;
  runtest::Inside r = board.inside(body);
  EXPECT_TRUE(r.ran);
  return r.console;
}

TEST(ConsoleForms, HexadecimalForms) {
  EXPECT_EQ(Printed([] { PrintSize(0x00080000); }), "00080000H");
  EXPECT_EQ(Printed([] { PrintSize(0); }), "00000000H");
  EXPECT_EQ(Printed([] { PrintSize(0xFEDCBA98); }), "FEDCBA98H");
  EXPECT_EQ(Printed([] { PrintWordBlank(0x1F08); }), "1F08 ");
  EXPECT_EQ(Printed([] { PrintWordBlank(0xA0B0); }), "A0B0 ");
  EXPECT_EQ(Printed([] { PrintByte(0x0A); }), "0A");
  EXPECT_EQ(Printed([] { PrintByteBlank(0xF9); }), "F9 ");
}

TEST(ConsoleForms, MessagesCharactersAndNewLine) {
  EXPECT_EQ(Printed([] { PrintMessage("\n\rab$cd$"); }), "\n\rab");  // '$' ends the text
  EXPECT_EQ(Printed([] { PrintMessage("$"); }), "");
  // PrintChar puts out '$' like any other character; only PrintMessage takes it as the end of a
  // text.
  EXPECT_EQ(Printed([] {
              PrintChar(0x10);
              PrintChar('$');
            }),
            "\x10$");
  EXPECT_EQ(Printed([] { PrintNewLine(); }), "\r\n");
}

TEST(ConsoleForms, IdentifyTraceOnlyWithIdentifyOnly) {
  // The body runs inside a run of " /I", so IdentifyOnly is set.
  EXPECT_EQ(Printed([] { PrintIdentifyTrace(0x2AAA, 0xD5BF); }), "\r\n2AAA D5BF ");
  EXPECT_EQ(Printed([] {
              g_run.optionFlags &= static_cast<uint16_t>(~IdentifyOnly);
              PrintIdentifyTrace(0x2AAA, 0xD5BF);
              // Sets the bit again so that what follows body in the run sees the options it
              // started with.
              g_run.optionFlags |= IdentifyOnly;
            }),
            "");
}

// Each cell takes two bytes in cells, the character first, so column c of the first row starts at
// c * 2 and the second row at 160.
struct ScreenAfter {
  uint8_t row = 0, column = 0;
  std::string cells;  // character and attribute bytes of two rows
  size_t writes = 0;  // screen bytes written
};

// Runs body with the cursor at (row, column) and the screen in mode 3; reads
// back rows row and row + 1 and the cursor.
ScreenAfter WriteAt(uint8_t row, uint8_t column, const char* text, uint8_t attribute,
                    uint16_t maxLength = 0xFFFF) {
  ScreenAfter out;
  runtest::Board board;
  sim::TextScreen& screen = board.machine().screen();
  runtest::Inside r = board.inside([&] {
    SetCursorPosition(row, column);
    WriteColouredText(text, maxLength, attribute);
    // Cursor and cells are read while body still runs, before later steps of the run can change
    // them.
    out.row = screen.cursorRow();
    out.column = screen.cursorColumn();
    // On the last screen row there is no next row to read, so cells then holds one row only.
    for (int rr = row; rr <= row + 1 && rr < sim::TextScreen::kRows; ++rr) {
      for (int c = 0; c < sim::TextScreen::kColumns; ++c) {
        out.cells += static_cast<char>(screen.charAt(rr, c));
        out.cells += static_cast<char>(screen.attributeAt(rr, c));
      }
    }
  });
  EXPECT_TRUE(r.ran);
  // Counts the traced byte writes to B8000h-B8FFFh. A character and its attribute are separate
  // writes, so n characters make 2n.
  for (const std::string& line : r.trace) out.writes += line.rfind("w8 000b8", 0) == 0 ? 1 : 0;
  return out;
}

std::string BlankCells(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::string("\x20\x07", 2);
  return s;
}

TEST(ColouredText, WrittenAtTheCursorWithItsAttribute) {
  ScreenAfter s = WriteAt(10, 5, "AB", 0x1E);
  EXPECT_EQ(s.row, 10);
  EXPECT_EQ(s.column, 7);
  EXPECT_EQ(s.writes, 4u);
  // Ten cells: columns 0-4 blank, A and B at 5 and 6, then 7-9 blank. The literal is split because
  // \x takes every hex digit after it, so "\x1EB" would be read as one escape.
  EXPECT_EQ(s.cells.substr(0, 20), BlankCells(5) +
                                       std::string("A\x1E"
                                                   "B\x1E",
                                                   4) +
                                       BlankCells(3));
}

TEST(ColouredText, RunsOnIntoTheNextRowWhileTheCursorStaysOnItsRow) {
  ScreenAfter s = WriteAt(9, 78, "XYZ", 0x07);
  EXPECT_EQ(s.row, 9);
  // 78 + 3 = 81: the column is not wrapped at 80, though Z lands in column 0 of row 10.
  EXPECT_EQ(s.column, 81);
  EXPECT_EQ(s.cells.substr(78 * 2, 4), std::string("X\x07Y\x07", 4));
  EXPECT_EQ(s.cells.substr(160, 2), std::string("Z\x07", 2));
}

TEST(ColouredText, ColumnIsTakenModulo256) {
  ScreenAfter s = WriteAt(3, 250, "0123456789", 0x07);
  EXPECT_EQ(s.row, 3);
  // 250 + 10 = 260, which leaves 4 in eight bits, with no carry into the row.
  EXPECT_EQ(s.column, 4);
}

// A text without its NUL within maxLength bytes ends there.
TEST(ColouredText, EndsAfterAtMostMaxLengthBytes) {
  ScreenAfter s = WriteAt(10, 0, "ABCDEF", 0x07, 3);
  EXPECT_EQ(s.column, 3);
  EXPECT_EQ(s.writes, 6u);
  EXPECT_EQ(s.cells.substr(0, 8), std::string("A\x07"
                                              "B\x07"
                                              "C\x07"
                                              "\x20\x07",
                                              8));
}

TEST(ColouredText, EmptyTextChangesNothing) {
  ScreenAfter s = WriteAt(10, 5, "", 0x4F);
  EXPECT_EQ(s.row, 10);
  EXPECT_EQ(s.column, 5);
  // No write at all, so even the cell under the cursor keeps attribute 07h instead of 4Fh.
  EXPECT_EQ(s.writes, 0u);
  EXPECT_EQ(s.cells, BlankCells(160));
}

// The size form as the run shows a file's size.
TEST(ConsoleForms, SizeLineOfTheRun) {
  const struct {
    size_t size;
    const char* shown;
  } cases[] = {{0, "00000000H"}, {0x1F08, "00001F08H"}, {0xABCDE, "000ABCDEH"}};
  for (const auto& c : cases) {
    runtest::Board b;
    b.addFile("A.ROM", std::vector<uint8_t>(c.size, 0xFF));
    b.run(" A.ROM");
    // Only the start of the console is compared, so the outcome of the rest of the run does not
    // matter here. An empty file must get its size line too.
    EXPECT_TRUE(runtest::StartsWith(
        b.console(), runtest::Banner() + runtest::NameLine("A.ROM") + runtest::SizeLine(c.shown)))
        << c.shown;
  }
}

}  // namespace
