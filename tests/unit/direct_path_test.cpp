// The direct flashing path end to end on simulated boards: the passes, the
// blank and preserved blocks, identification outcomes and every failure end.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "direct_run.h"
#include "run/messages.h"
#include "sim/cmos.h"

namespace {

using direct::Board;
using direct::CountLines;
using direct::Image;

std::string Text(const char* message) { return std::string(message, std::strchr(message, '$')); }

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

const std::string kRule(79, '\xC4');
const std::string kTemplate = "\r" + std::string(32, '.') + "\r";
const std::string kChipsetLine = "\n\rChipset Vendor : ";
const std::string kVendorLine = "\n\rFlash Part Vendor : ";

std::string Passes(const std::string& eraseMarks, const std::string& programMarks) {
  return "\n\r" + kRule + "\n\r" + kTemplate + eraseMarks + "     Erasing Done!\n\r" + kTemplate +
         programMarks + "     Programming Done!\n\r" + "\r     Verify ROM data now..." + Text(kMsgFlashComplete);
}

TEST(DirectPath, FlashesA256KImageOnATableAPart) {
  direct::Run run(Board("piix4-sst39sf020"), false);
  const std::vector<uint8_t> image = Image(0x40000);
  run.m().dos().addFile("BIOS.ROM", image);
  const auto cmos = run.m().cmos().bytes();
  run.Go(" BIOS.ROM");
  EXPECT_EQ(run.result.status, 0) << run.result.error;
  const std::string marks(32, '\x10');
  EXPECT_TRUE(EndsWith(run.console(), kChipsetLine + "Intel PIIX4 Chipset    " + kVendorLine +
                                          "SST 39SF020      " + Passes(marks, marks)))
      << run.console();
  // Block d got file offset size - d: the whole part equals the file.
  EXPECT_TRUE(run.flash() == image);
  // Without C the CMOS is left alone.
  EXPECT_TRUE(run.m().cmos().bytes() == cmos);
}

TEST(DirectPath, BlankBlocksGetNoEraseCommand) {
  // A blank part but for one byte at the end of the block at FFFC5000h.
  direct::Run run(Board("piix4-sst39sf020", R"({"flash": {"contents": "blank"}})"));
  run.flash()[0x5FFF] = 0x00;
  const std::vector<uint8_t> image = Image(0x40000);
  run.m().dos().addFile("BIOS.ROM", image);
  run.Go(" BIOS.ROM");
  EXPECT_EQ(run.result.status, 0) << run.result.error;
  EXPECT_EQ(run.m().flash()->eraseCommands(), 1u);
  // The 4 KB sector erase names the block's address in its last cycle.
  EXPECT_EQ(CountLines(run.trace(), "w8 fffc5000 30"), 1u);
  EXPECT_TRUE(run.flash() == image);
}

TEST(DirectPath, PreservedBootBlockIsNeitherErasedNorProgrammed) {
  direct::Run run(Board("piix4-sst39sf020"));
  const std::vector<uint8_t> before = run.flash();
  const std::vector<uint8_t> image = Image(0x40000, 7);
  run.m().dos().addFile("BIOS.ROM", image);
  run.Go(" BIOS.ROM /-B");
  EXPECT_EQ(run.result.status, 0) << run.result.error;
  // The top four blocks (FFFFC000h up) keep their old bytes; below them the
  // file is in the flash.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3C000, run.flash().begin()));
  EXPECT_TRUE(std::equal(before.begin() + 0x3C000, before.end(), run.flash().begin() + 0x3C000));
  for (const char* top : {"w8 ffffc", "w8 ffffd", "w8 ffffe", "w8 fffff"}) EXPECT_EQ(CountLines(run.trace(), top), 0u);
  // 256 KB: one mark per two blocks; the last two groups are preserved.
  const std::string marks = std::string(30, '\x10') + "..";
  EXPECT_TRUE(EndsWith(run.console(), Passes(marks, marks))) << run.console();
}

TEST(DirectPath, PartWithoutATableRowIsFlashedAsUnknown) {
  direct::Run run(Board("piix4-id-d7bf"), false);
  const std::vector<uint8_t> image = Image(0x80000);
  run.m().dos().addFile("BIOS.ROM", image);
  run.Go(" BIOS.ROM");
  EXPECT_EQ(run.result.status, 0) << run.result.error;
  EXPECT_NE(run.console().find(kVendorLine + "Unknow Flash     " + "\n\r" + kRule), std::string::npos);
  EXPECT_TRUE(run.flash() == image);
}

TEST(DirectPath, IdentifyOnlyShowsTheChipsetAndTheTraceLines) {
  direct::Run run(Board("piix4-sst39sf020"));
  const std::vector<uint8_t> before = run.flash();
  run.Go(" /I");
  EXPECT_EQ(run.result.status, 1);
  EXPECT_TRUE(std::regex_match(run.console(),
                               std::regex("\n\rChipset Vendor : Intel PIIX4 Chipset    "
                                          "(\r\n[0-9A-F]{4} [0-9A-F]{4} )+")))
      << run.console();
  EXPECT_TRUE(run.flash() == before);
}

// Runs that end before or during the passes, with the message of the step.
struct EndCase {
  const char* what;
  sim::BoardProfile board;
  size_t fileSize;
  std::string end;           // the console ends with this
  bool flashUnchanged;
};

TEST(DirectPath, EveryFailureEndsWithItsMessageAndExitCode1) {
  const std::string piix4 = kChipsetLine + "Intel PIIX4 Chipset    ";
  const std::string sst = kVendorLine + "SST 39SF020      ";
  const std::vector<EndCase> cases = {
      {"EMM386", Board("piix4-sst39sf020", R"({"cpu": {"v86": true}})"), 0x40000,
       piix4 + Text(kMsgDueToEmm386), true},
      // The size is checked before the vendor line.
      {"file size", Board("piix4-sst39sf020"), 0x80000, piix4 + Text(kMsgFileSizeNotMatch), true},
      // No part: no size check, whatever the file's size.
      {"no part identified", Board("piix4-mm29f040"), 0x40000,
       piix4 + kVendorLine + "Unknow Flash     " + Text(kMsgFlashPartNotSupported), true},
      {"erase never finishes",
       Board("piix4-sst39sf020", R"({"flash": {"faults": {"eraseHangs": true}}})"), 0x40000,
       Text(kMsgEraseFlashFail), false},
      {"program never finishes",
       Board("piix4-sst39sf020",
             R"({"flash": {"contents": "blank", "faults": {"toggleStuck": true}}})"),
       0x40000, Text(kMsgWriteFlashFail), false},
      // The image is read whole before the first erase: a read that fails
      // or runs short there ends the run with the flash as it was.
      {"file read fails", Board("piix4-sst39sf020", R"({"dos": {"faults": {"readFailAt": 1}}})"),
       0x40000, kRule + Text(kMsgReadFileFail), true},
      {"short file read", Board("piix4-sst39sf020", R"({"dos": {"faults": {"shortReadAt": 3}}})"),
       0x40000, kRule + Text(kMsgReadFileFail), true},
      // A read of the program pass (the 64 reads of the first pass, then the
      // second of this one) still ends the run; a short one would program
      // stale bytes, so it fails like a DOS error.
      {"file read fails in the program pass",
       Board("piix4-sst39sf020", R"({"dos": {"faults": {"readFailAt": 66}}})"), 0x40000,
       "     Erasing Done!\n\r" + kTemplate + "\x10" + Text(kMsgReadFileFail), false},
      {"short file read in the program pass",
       Board("piix4-sst39sf020", R"({"dos": {"faults": {"shortReadAt": 67}}})"), 0x40000,
       Text(kMsgReadFileFail), false},
      {"a cell that cannot be programmed",
       Board("piix4-sst39sf020", R"({"flash": {"faults": {"stuckByte": 8193}}})"), 0x40000,
       "\r     Verify ROM data now...1FFE " + Text(kMsgFlashNotProgrammed), false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    direct::Run run(c.board, false);
    const std::vector<uint8_t> before = run.flash();
    const auto cmos = run.m().cmos().bytes();
    run.m().dos().addFile("BIOS.ROM", Image(c.fileSize));
    run.Go(" BIOS.ROM /C");
    EXPECT_EQ(run.result.status, 1) << run.result.error;
    EXPECT_TRUE(EndsWith(run.console(), c.end)) << run.console();
    EXPECT_EQ(run.console().find("Flash Complete"), std::string::npos);
    if (c.flashUnchanged) EXPECT_TRUE(run.flash() == before);
    // CMOS is only invalidated after a verified flash, even with C.
    EXPECT_TRUE(run.m().cmos().bytes() == cmos);
  }
}

TEST(DirectPath, CmosIsInvalidatedOnlyWithC) {
  for (bool withC : {false, true}) {
    SCOPED_TRACE(withC);
    direct::Run run(Board("piix4-sst39sf020"), false);
    run.m().dos().addFile("BIOS.ROM", Image(0x40000));
    const auto before = run.m().cmos().bytes();
    run.Go(withC ? " BIOS.ROM /C" : " BIOS.ROM");
    EXPECT_EQ(run.result.status, 0) << run.result.error;
    const auto& after = run.m().cmos().bytes();
    if (withC) {
      EXPECT_EQ(after[0x0E], 0x40);
      EXPECT_EQ(after[0x2E], 0xFF);
      EXPECT_EQ(after[0x2F], 0xFF);
    } else {
      EXPECT_TRUE(after == before);
    }
    EXPECT_TRUE(EndsWith(run.console(), Text(kMsgFlashComplete)));
  }
}

TEST(DirectPath, RunsTwiceInOneProcess) {
  // The second run starts from the initial state: a failed chipset step
  // after a successful flash reports its own message.
  direct::Run first(Board("piix4-sst39sf020"), false);
  first.m().dos().addFile("BIOS.ROM", Image(0x40000));
  first.Go(" BIOS.ROM");
  EXPECT_EQ(first.result.status, 0);
  direct::Run second(Board("no-bridge"));
  second.Go(" /I");
  EXPECT_EQ(second.console(), Text(kMsgChipsetInitFailed));
  direct::Run third(Board("piix4-sst39sf020"), false);
  third.m().dos().addFile("BIOS.ROM", Image(0x40000, 3));
  third.Go(" BIOS.ROM");
  EXPECT_EQ(third.result.status, 0);
}

}  // namespace
