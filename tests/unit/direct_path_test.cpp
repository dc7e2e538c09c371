// The direct flashing path end to end on simulated boards: the passes, the
// blank and preserved blocks, identification outcomes and every failure end.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "sim/cmos.h"

namespace {

using namespace runtest;

const std::string kTemplate = Text("template");
const std::string kChipsetLine = Text("chipsetVendor");
const std::string kVendorLine = Text("partVendor");

std::string Passes(const std::string& eraseMarks, const std::string& programMarks) {
  return Text("separator") + "\n\r" + kTemplate + eraseMarks + Text("erased") + kTemplate +
         programMarks + Text("programmed") + Text("verify") + Text("flashComplete");
}

TEST(DirectPath, FlashesA256KImageOnATableAPart) {
  Board board("piix4-sst39sf020");
  board.keepTrace(false);
  const std::vector<uint8_t> image = Image(0x40000);
  board.addFile("BIOS.ROM", image);
  const auto cmos = board.machine().cmos().bytes();
  board.run(" BIOS.ROM");
  EXPECT_EQ(board.result().status, 0) << board.result().error;
  const std::string marks = Text("marks");
  EXPECT_TRUE(EndsWith(board.console(), kChipsetLine + Listed("Intel PIIX4 Chipset") + kVendorLine +
                                            Listed("SST 39SF020") + Passes(marks, marks)))
      << board.console();
  // Block d got file offset size - d: the whole part equals the file.
  EXPECT_TRUE(board.flash() == image);
  // Without C the CMOS is left alone.
  EXPECT_TRUE(board.machine().cmos().bytes() == cmos);
}

TEST(DirectPath, BlankBlocksGetNoEraseCommand) {
  // A blank part but for one byte at the end of the block at FFFC5000h.
  Board board("piix4-sst39sf020", R"({"flash": {"contents": "blank"}})");
  board.flash()[0x5FFF] = 0x00;
  const std::vector<uint8_t> image = Image(0x40000);
  board.addFile("BIOS.ROM", image);
  board.run(" BIOS.ROM");
  EXPECT_EQ(board.result().status, 0) << board.result().error;
  EXPECT_EQ(board.machine().flash()->eraseCommands(), 1u);
  // The 4 KB sector erase names the block's address in its last cycle.
  EXPECT_EQ(CountLines(board.trace(), "w8 fffc5000 30"), 1u);
  EXPECT_TRUE(board.flash() == image);
}

TEST(DirectPath, PreservedBootBlockIsNeitherErasedNorProgrammed) {
  Board board("piix4-sst39sf020");
  const std::vector<uint8_t> before = board.flash();
  const std::vector<uint8_t> image = Image(0x40000, 7);
  board.addFile("BIOS.ROM", image);
  board.run(" BIOS.ROM /-B");
  EXPECT_EQ(board.result().status, 0) << board.result().error;
  // The top four blocks (FFFFC000h up) keep their old bytes; below them the
  // file is in the flash.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 0x3C000, board.flash().begin()));
  EXPECT_TRUE(std::equal(before.begin() + 0x3C000, before.end(), board.flash().begin() + 0x3C000));
  for (const char* top : {"w8 ffffc", "w8 ffffd", "w8 ffffe", "w8 fffff"})
    EXPECT_EQ(CountLines(board.trace(), top), 0u);
  // 256 KB: one mark per two blocks; the last two groups are preserved.
  const std::string marks = std::string(30, '\x10') + "..";
  EXPECT_TRUE(EndsWith(board.console(), Passes(marks, marks))) << board.console();
}

TEST(DirectPath, PartWithoutATableRowIsFlashedAsUnknown) {
  Board board("piix4-id-d7bf");
  board.keepTrace(false);
  const std::vector<uint8_t> image = Image(0x80000);
  board.addFile("BIOS.ROM", image);
  board.run(" BIOS.ROM");
  EXPECT_EQ(board.result().status, 0) << board.result().error;
  EXPECT_TRUE(board.consoleHas(kVendorLine + Text("unknownFlash") + Text("separator")));
  EXPECT_TRUE(board.flash() == image);
}

TEST(DirectPath, IdentifyOnlyShowsTheChipsetAndTheTraceLines) {
  Board board("piix4-sst39sf020");
  const std::vector<uint8_t> before = board.flash();
  board.run(" /I");
  EXPECT_EQ(board.result().status, 1);
  const std::string head = kChipsetLine + Listed("Intel PIIX4 Chipset");
  ASSERT_TRUE(StartsWith(board.console(), head)) << board.console();
  EXPECT_TRUE(std::regex_match(board.console().substr(head.size()),
                               std::regex("(\r\n[0-9A-F]{4} [0-9A-F]{4} )+")))
      << board.console();
  EXPECT_TRUE(board.flash() == before);
}

// Runs that end before or during the passes, with the message of the step.
struct EndCase {
  const char* what;
  sim::BoardProfile board;
  size_t fileSize;
  std::string end;  // the console ends with this
  bool flashUnchanged;
};

TEST(DirectPath, EveryFailureEndsWithItsMessageAndExitCode1) {
  const std::string piix4 = kChipsetLine + Listed("Intel PIIX4 Chipset");
  const std::vector<EndCase> cases = {
      {"EMM386", Profile("piix4-sst39sf020", R"({"cpu": {"v86": true}})"), 0x40000,
       piix4 + Text("emm386"), true},
      // The size is checked before the vendor line.
      {"file size", Profile("piix4-sst39sf020"), 0x80000, piix4 + Text("fileSizeNotMatch"), true},
      // No part: no size check, whatever the file's size.
      {"no part identified", Profile("piix4-mm29f040"), 0x40000,
       piix4 + kVendorLine + Text("unknownFlash") + Text("notSupported"), true},
      {"erase never finishes",
       Profile("piix4-sst39sf020", R"({"flash": {"faults": {"eraseHangs": true}}})"), 0x40000,
       Text("eraseFail"), false},
      {"program never finishes",
       Profile("piix4-sst39sf020",
               R"({"flash": {"contents": "blank", "faults": {"toggleStuck": true}}})"),
       0x40000, Text("writeFail"), false},
      // The image is read whole before the first erase: a read that fails
      // or runs short there ends the run with the flash as it was.
      {"file read fails", Profile("piix4-sst39sf020", R"({"dos": {"faults": {"readFailAt": 1}}})"),
       0x40000, kRule + Text("readFileFail"), true},
      {"short file read", Profile("piix4-sst39sf020", R"({"dos": {"faults": {"shortReadAt": 3}}})"),
       0x40000, kRule + Text("readFileFail"), true},
      // Without memory to hold the image the program pass reads the file
      // again; a read there (the 64 reads of the first pass, then the second
      // of this one) still ends the run; a short one would program stale
      // bytes, so it fails like a DOS error.
      {"file read fails in the program pass",
       Profile("piix4-sst39sf020",
               R"({"dos": {"xms": false, "faults": {"readFailAt": 66, "allocFails": true}}})"),
       0x40000, Text("erased") + kTemplate + "\x10" + Text("readFileFail"), false},
      {"short file read in the program pass",
       Profile("piix4-sst39sf020",
               R"({"dos": {"xms": false, "faults": {"shortReadAt": 67, "allocFails": true}}})"),
       0x40000, Text("readFileFail"), false},
      {"a cell that cannot be programmed",
       Profile("piix4-sst39sf020", R"({"flash": {"faults": {"stuckByte": 8193}}})"), 0x40000,
       Text("verify") + "1FFE " + Text("flashNotProgrammed"), false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.board);
    board.keepTrace(false);
    const std::vector<uint8_t> before = board.flash();
    const auto cmos = board.machine().cmos().bytes();
    board.addFile("BIOS.ROM", Image(c.fileSize));
    board.run(" BIOS.ROM /C");
    EXPECT_EQ(board.result().status, 1) << board.result().error;
    EXPECT_TRUE(EndsWith(board.console(), c.end)) << board.console();
    EXPECT_FALSE(board.consoleHas(Words(Text("flashComplete"))));
    if (c.flashUnchanged) {
      EXPECT_TRUE(board.flash() == before);
    }
    // CMOS is only invalidated after a verified flash, even with C.
    EXPECT_TRUE(board.machine().cmos().bytes() == cmos);
  }
}

// The image is held for the program pass where DOS gives a block for it,
// else in extended memory; at every end of the run no extended memory is
// left taken (DOS frees a program's blocks at its exit, an XMS driver does
// not). Without either the program pass reads the file again.
TEST(DirectPath, TheImageIsHeldWhereThereIsRoomAndItsExtendedMemoryFreed) {
  const struct {
    const char* what;
    const char* patch;
    bool inExtendedMemory;
    int status;
  } cases[] = {
      {"in a DOS block", "{}", false, 0},
      {"in extended memory", R"({"dos": {"faults": {"allocFails": true}}})", true, 0},
      {"in extended memory, the verify's read fails",
       R"({"dos": {"faults": {"allocFails": true, "readFailAt": 70}}})", true, 1},
      {"in extended memory, the erase never finishes",
       R"({"dos": {"faults": {"allocFails": true}}, "flash": {"faults": {"eraseHangs": true}}})",
       true, 1},
      {"nowhere: no block, no driver", R"({"dos": {"xms": false, "faults": {"allocFails": true}}})",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board("piix4-sst39sf020", c.patch);
    board.keepTrace(false);
    const std::vector<uint8_t> image = Image(0x40000, 9);
    board.addFile("BIOS.ROM", image);
    board.run(" BIOS.ROM");
    EXPECT_EQ(board.result().status, c.status) << board.result().error;
    const sim::DosModel& dos = board.machine().dos();
    EXPECT_EQ(dos.xmsAllocations(), c.inExtendedMemory ? 1u : 0u);
    EXPECT_EQ(dos.xmsAllocatedCount(), 0u);
    if (c.status == 0) {
      EXPECT_TRUE(board.flash() == image);
    }
  }
}

TEST(DirectPath, CmosIsInvalidatedOnlyWithC) {
  for (bool withC : {false, true}) {
    SCOPED_TRACE(withC);
    Board board("piix4-sst39sf020");
    board.keepTrace(false);
    board.addFile("BIOS.ROM", Image(0x40000));
    const auto before = board.machine().cmos().bytes();
    board.run(withC ? " BIOS.ROM /C" : " BIOS.ROM");
    EXPECT_EQ(board.result().status, 0) << board.result().error;
    const auto& after = board.machine().cmos().bytes();
    if (withC) {
      EXPECT_EQ(after[0x0E], 0x40);
      EXPECT_EQ(after[0x2E], 0xFF);
      EXPECT_EQ(after[0x2F], 0xFF);
    } else {
      EXPECT_TRUE(after == before);
    }
    EXPECT_TRUE(EndsWith(board.console(), Text("flashComplete")));
  }
}

TEST(DirectPath, RunsTwiceInOneProcess) {
  // The second run starts from the initial state: a failed chipset step
  // after a successful flash reports its own message.
  Board first("piix4-sst39sf020");
  first.keepTrace(false);
  first.addFile("BIOS.ROM", Image(0x40000));
  EXPECT_EQ(first.run(" BIOS.ROM").status, 0);
  Board second("no-bridge");
  second.run(" /I");
  EXPECT_EQ(second.console(), Text("chipsetInitFailed"));
  Board third("piix4-sst39sf020");
  third.keepTrace(false);
  third.addFile("BIOS.ROM", Image(0x40000, 3));
  EXPECT_EQ(third.run(" BIOS.ROM").status, 0);
}

}  // namespace
