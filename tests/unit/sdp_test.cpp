// The sector-protected driver on a simulated part: one unprotect and one
// protect sequence around each erase and program call, sixteen sector erases
// for a 4 KB block, and a read-back failure that still leaves the part
// protected.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "run_test_support.h"

namespace {

using runtest::Access;
using runtest::Board;
using runtest::PartBoard;

const char* const kUnprotect[] = {"r ffff1823", "r ffff1820", "r ffff1822", "r ffff0418",
                                  "r ffff041b", "r ffff0419", "r ffff041a"};
const char* const kProtect[] = {"r ffff1823", "r ffff1820", "r ffff1822", "r ffff0418",
                                "r ffff041b", "r ffff0419", "r ffff040a"};

std::string Step(const Access& a) {
  char text[32];
  if (a.write8()) {
    std::snprintf(text, sizeof text, "w %08x %02x", a.where, a.value);
  } else {
    std::snprintf(text, sizeof text, "r %08x", a.where);
  }
  return text;
}

bool FlashCycle(const Access& a) { return (a.write8() || a.read8()) && a.where >= 0xFF000000; }

TEST(SdpErase, SixteenSectorsBetweenOneUnprotectAndOneProtect) {
  Board board(PartBoard("sst28sf040a", '3'));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  // Only the bottom 4 KB block holds data: one erase call.
  std::vector<uint8_t>& cells = board.flash();
  for (size_t i = 0x1000; i < cells.size(); ++i) cells[i] = 0xFF;
  // Flash cycles from the first reset at FFFF0000h (the erase call) up to the
  // first program command.
  std::vector<std::string> steps;
  bool on = false;
  board.watch([&](const Access& a) {
    if (!FlashCycle(a)) return;
    const std::string step = Step(a);
    if (!on && step == "w ffff0000 ff") on = true;
    if (!on) return;
    if (a.write8() && a.value == 0x10) {
      board.unwatch();
      on = false;
      return;
    }
    steps.push_back(step);
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 0) << board.result().error << board.console();
  EXPECT_EQ(board.flash(), board.image());

  size_t at = 0;
  auto expect = [&](const std::string& step) {
    ASSERT_LT(at, steps.size());
    EXPECT_EQ(steps[at], step) << "step " << at;
    ++at;
  };
  expect("w ffff0000 ff");
  for (const char* read : kUnprotect) expect(read);
  for (uint32_t k = 0; k < 16; ++k) {
    char sector[16];
    std::snprintf(sector, sizeof sector, "%08x", 0xFFF80000 + k * 0x100);
    expect(std::string("w ") + sector + " 20");
    expect(std::string("w ") + sector + " d0");
    size_t polls = 0;
    while (at < steps.size() && steps[at] == std::string("r ") + sector) ++at, ++polls;
    EXPECT_GE(polls, 2u);
    EXPECT_EQ(polls % 2, 0u) << "toggle reads come in pairs";
  }
  for (const char* read : kProtect) expect(read);
  // The pass reads the remaining blocks, finds them blank, and the program
  // pass starts with its own reset and unprotect.
  while (at < steps.size() && steps[at][0] == 'r') ++at;
  expect("w ffff0000 ff");
  for (const char* read : kUnprotect) expect(read);
  EXPECT_EQ(at, steps.size());
}

TEST(SdpProgram, LastByteReadingBackWrongFailsAfterProtect) {
  // The first program call writes file offsets 0 to FFFh; its last byte reads
  // back with bit 0 inverted.
  // A blank part: only that block reads as not blank (FEh) and is erased.
  Board board(PartBoard("sst28sf040a", '3', {{"readBackWrongAt", 0xFFF}}, "blank"));
  board.keepTrace(false);
  board.addImage("NEW.ROM", 0x80000, '3');
  std::deque<std::string> last;  // the final flash cycles of the run
  board.watch([&](const Access& a) {
    if (!FlashCycle(a)) return;
    last.push_back(Step(a));
    if (last.size() > 9) last.pop_front();
  });
  ASSERT_EQ(board.run(" NEW.ROM /C").status, 1) << board.result().error;
  const std::string ending = runtest::Text("writeFail");
  const std::string& out = board.console();
  ASSERT_GE(out.size(), ending.size());
  EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
  // The read-back ends at the wrong byte, then the protect sequence, then
  // nothing more reaches the part.
  std::vector<std::string> expected = {"r fff80ffe", "r fff80fff"};
  for (const char* read : kProtect) expected.push_back(read);
  EXPECT_EQ(std::vector<std::string>(last.begin(), last.end()), expected);
}

}  // namespace
