// The run: early ends, the banner and file lines, the path choice, the BIOS
// identity check and the state each run starts from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_state.h"
#include "run_test_support.h"

namespace {

using namespace runtest;

// Serves the tests that need just a file of a known size, 512 KB, shown as 00080000H. Being zeros
// throughout, it holds no copy of kVersionId.
const std::vector<uint8_t> kImage512(0x80000, 0x00);

// The indent is exactly ten: column 10 must not be blank. The line must also be free of CR, LF and
// '$', the character that ends a string for the DOS print call. The size is asserted first so that
// line[10] exists.
TEST(Banner, CopyrightLineIsIndentedByTenBlanks) {
  const std::string line = CopyrightLine();
  ASSERT_GT(line.size(), 10u);
  EXPECT_EQ(line.substr(0, 10), std::string(10, ' '));
  EXPECT_NE(line[10], ' ');
  EXPECT_EQ(line.find_first_of("\r\n$"), std::string::npos);
}

// The whole console is compared, so a banner or file line before the usage text would fail.
// BIOS.ROM exists in each run, so a missing file cannot be what ends it early.
TEST(RunEnds, UsageTextAloneForHelpAndParameterErrors) {
  for (const char* tail : {"", " ", " BIOS.ROM /X", " BIOS.ROM  /C", " BIOS.ROM /?", " /C",
                           " BIOS.ROM /? /L /G /I", " /?"}) {
    Board b;
    b.addFile("BIOS.ROM", kImage512);
    sim::RunResult r = b.run(tail);
    EXPECT_EQ(r.status, 1) << "tail \"" << tail << "\" " << r.error;
    EXPECT_EQ(b.console(), Usage()) << "tail \"" << tail << "\"";
  }
}

// The tails give five digits, no digits, and a stray 3 after a blank. The last one also names a
// file, yet no name line is expected: the code is rejected before the file lines are printed.
TEST(RunEnds, MacCodeErrorAfterTheBanner) {
  for (const char* tail : {" /M0011A", " /M", " BIOS.ROM /M12 3"}) {
    Board b;
    sim::RunResult r = b.run(tail);
    EXPECT_EQ(r.status, 1) << tail;
    EXPECT_EQ(b.console(), Banner() + kIncorrectMac) << tail;
  }
}

// The name line comes out before the file is opened, so it precedes the error; the size line,
// which needs the open file, is absent.
TEST(RunEnds, MissingFile) {
  Board b;
  sim::RunResult r = b.run(" NOFILE.ROM");
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_EQ(b.console(), Banner() + NameLine("NOFILE.ROM") + kFileNotFound);

  // "/-L" clears the missing-name error but not L: the run opens an empty name.
  Board empty;
  r = empty.run(" /-L");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(empty.console(), Banner() + NameLine("") + kFileNotFound);
}

TEST(RunEnds, GpnvEraseWithoutServicePrintsOnlyItsMessage) {
  Board b;
  sim::RunResult r = b.run(" BIOS.ROM /G /C");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(b.console(), kNoService);
}

TEST(RunEnds, ListsWithoutBannerOrMessage) {
  Board b;
  b.addFile("BIOS.ROM", kImage512);
  sim::RunResult r = b.run(" BIOS.ROM /L");
  EXPECT_EQ(r.status, 1);
  const std::string& out = b.console();
  EXPECT_TRUE(StartsWith(out, Text("flashListTitle"))) << out.substr(0, 40);
  EXPECT_NE(out.find(Text("chipsetListTitle")), std::string::npos);
  EXPECT_EQ(out.find(Banner()), std::string::npos);
  // The output ends in LF then CR, the reverse of the usual order, and the test pins that order.
  EXPECT_EQ(out.substr(out.size() - 2), "\n\r");
  // The lists never touch the file or the hardware.
  EXPECT_EQ(b.machine().dos().openHandleCount(), 0u);
  // Trace lines are kept unless a test turns them off, so an empty trace means that the run made
  // no traced access.
  EXPECT_TRUE(b.machine().trace().lines().empty());
}

TEST(RunEnds, IdentifyBeforeListsAndBeforeTheBanner) {
  Board b;
  sim::RunResult r = b.run(" /L /I");
  EXPECT_EQ(r.status, 1);
  for (const std::string& listed : {Words(Text("flashListTitle")), Words(Text("chipsetListTitle")),
                                    ListedParts().front(), ListedChipsets().front()}) {
    EXPECT_EQ(b.console().find(listed), std::string::npos) << listed;
  }
  EXPECT_EQ(b.console().find(Banner()), std::string::npos);
  // The direct path began at once: its first act is the chipset scan.
  ASSERT_FALSE(b.machine().trace().lines().empty());
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  // The line is a 32-bit write to CF8h, the PCI configuration address port.
  EXPECT_EQ(b.machine().trace().lines()[0].rfind("out32 0cf8", 0), 0u)
      << b.machine().trace().lines()[0];
}

TEST(RunSequence, FileNameAndSizeThenTheFileIsClosedAtTheEnd) {
  Board b;
  b.addFile("BIOS.ROM", kImage512);
  sim::RunResult r = b.run(" BIOS.ROM");
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_TRUE(StartsWith(b.console(), Banner() + NameLine("BIOS.ROM") + SizeLine("00080000H")))
      << b.console();
  // g_run still holds the run's values after run returns; it is reset when the next run starts.
  EXPECT_EQ(g_run.romFileSize, 0x80000u);
  EXPECT_EQ(b.machine().dos().openHandleCount(), 0u);
}

TEST(RunSequence, SaveShowsTheNameButOpensNothing) {
  Board b;
  sim::RunResult r = b.run(" SAVE.ROM /S /K");
  EXPECT_EQ(r.status, 1);
  const std::string head = Banner() + NameLine("SAVE.ROM");
  // This has to be an ASSERT: substr below throws when the console is shorter than head.
  ASSERT_TRUE(StartsWith(b.console(), head)) << b.console();
  const std::string rest = b.console().substr(head.size());
  EXPECT_FALSE(StartsWith(rest, Text("sizeLine"))) << rest;
  EXPECT_EQ(rest.find(kTagNotFound), std::string::npos);  // S skips the identity check
}

// Eight digits in mixed case are accepted, unlike the five of the error test above. The banner is
// then followed by neither the name line nor the result of an identity check, although K asks for
// one.
TEST(RunSequence, MacCodeSkipsTheFileLines) {
  Board b;
  sim::RunResult r = b.run(" /M0011AAbb /K");
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(StartsWith(b.console(), Banner())) << b.console();
  const std::string rest = b.console().substr(Banner().size());
  EXPECT_FALSE(StartsWith(rest, Text("fileNameLine"))) << rest;
  EXPECT_EQ(rest.find(kTagNotFound), std::string::npos);  // M skips the identity check
}

TEST(RunSequence, ReadsTheBiosIdentityBytes) {
  Board b;
  b.addFile("BIOS.ROM", kImage512);
  // Offsets in the BIOS segment: the size code is at F479h and the type byte at F409h.
  b.putBios(0xF479, {'5'});
  b.putBios(0xF409, {'8'});
  b.run(" BIOS.ROM /O");
  // The direct path's probe may replace the size code; the type byte stays.
  EXPECT_EQ(g_run.biosTypeByte, '8');
}

// The path choice: the service signature in the BIOS segment sends the run
// to the service run unless O forces the direct path.
TEST(RunSequence, PathChoiceByServiceSignature) {
  struct Case {
    const char* what;
    // 0 stands for no signature, so offset 0 itself cannot be tested through this table.
    uint16_t at;
    const char* tail;
    bool service;
  };
  // The search goes in steps of four bytes and stops before FFFCh. A signature at FFF8h still has
  // its port word inside the segment, at FFFCh; one at FFFCh would have it beyond the end.
  const Case cases[] = {
      {"no signature", 0, " BIOS.ROM", false},
      {"aligned", 0x1230, " BIOS.ROM", true},
      {"last aligned place before FFFCh", 0xFFF8, " BIOS.ROM", true},
      {"at FFFCh", 0xFFFC, " BIOS.ROM", false},
      {"not aligned", 0x1232, " BIOS.ROM", false},
      {"forced direct", 0x1230, " BIOS.ROM /O", false},
  };
  for (const Case& c : cases) {
    Board b;
    b.addFile("BIOS.ROM", kImage512);
    // The four signature characters are followed by the port as a little-endian word: B2 00 is
    // port 00B2h, which is checked in g_run below.
    if (c.at != 0) b.putBios(c.at, {'$', 'K', 'T', 'X', 0xB2, 0x00});
    sim::RunResult r = b.run(c.tail);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.error;
    bool direct = false;
    for (const std::string& line : b.machine().trace().lines()) {
      // A write to CF8h anywhere in the trace marks the direct path, whose chipset scan begins
      // with one.
      direct = direct || line.rfind("out32 0cf8", 0) == 0;
    }
    EXPECT_EQ(direct, !c.service) << c.what;
    if (c.service) {
      EXPECT_EQ(g_run.smiPort, 0x00B2) << c.what;
    }
  }
}

// Two signatures with different ports tell which one was used: 1234h at 8000h, 00B2h at 4000h. The
// higher one is placed first, so the order of placing does not favour the result.
TEST(RunSequence, LowerServiceSignatureCounts) {
  Board b;
  b.addFile("BIOS.ROM", kImage512);
  b.putBios(0x8000, {'$', 'K', 'T', 'X', 0x34, 0x12});
  b.putBios(0x4000, {'$', 'K', 'T', 'X', 0xB2, 0x00});
  b.run(" BIOS.ROM");
  EXPECT_EQ(g_run.smiPort, 0x00B2);
}

// The first run changes the option flags and the MAC record; the second, on the same board, must
// show no trace of either. Its console is compared whole, so output left over from the first run
// would fail too.
TEST(RunSequence, EveryRunStartsFromTheInitialState) {
  Board b;
  b.addFile("BIOS.ROM", kImage512);
  b.run(" /M0102 /-B /-N /W");
  // The digits 0102 make two bytes, and with the record's four leading bytes that gives 6. The
  // blank record checked below has 20h here, its full 32 bytes.
  EXPECT_EQ(g_run.pendingMacCode[3], 0x06);

  b.run(" BIOS.ROM /K");
  EXPECT_EQ(b.console(), Banner() + NameLine("BIOS.ROM") + SizeLine("00080000H") + kTagNotFound);
  EXPECT_EQ(g_run.optionFlags, ProgramBootBlock | ProgramNvram | CheckBiosId);
  const uint8_t blankRecord[4] = {'$', 'M', 'A', 0x20};
  EXPECT_EQ(std::vector<uint8_t>(g_run.pendingMacCode, g_run.pendingMacCode + 4),
            std::vector<uint8_t>(blankRecord, blankRecord + 4));
  for (int i = 4; i < 32; ++i) EXPECT_EQ(g_run.pendingMacCode[i], ' ') << i;
  EXPECT_EQ(g_run.exitCode, 1);
  EXPECT_EQ(g_run.preservedLength, 0u);
  EXPECT_EQ(g_run.ecFromEnd, 0u);
}

// --- the BIOS identity check ----------------------------------------------------

const std::vector<uint8_t> kVersionId = {0xA5, 0x5A, 0xC3, 0x3C};

// The running BIOS's record: tag, versionId, one byte, three release digits.
std::vector<uint8_t> TagRecord(const std::string& release) {
  std::vector<uint8_t> r = Bytes("_TG_");
  r.insert(r.end(), kVersionId.begin(), kVersionId.end());
  // The byte between versionId and the digits is not compared: it is 'x' here and 'y' in the
  // image, and equal releases still pass.
  r.push_back('x');
  r.insert(r.end(), release.begin(), release.end());
  return r;
}

struct Placement {
  uint32_t at;
  std::string release;  // the digits after versionId; may be cut by the file end
};

// The file's copy has no tag: versionId at offset 0, one byte, digits from offset 5. In the
// running BIOS's record the digits start at offset 9, after the tag.
std::vector<uint8_t> ImageWith(uint32_t size, const std::vector<Placement>& places) {
  std::vector<uint8_t> image(size, 0x00);
  for (const Placement& p : places) {
    std::vector<uint8_t> rec = kVersionId;
    rec.push_back('y');
    rec.insert(rec.end(), p.release.begin(), p.release.end());
    // Bytes past the end of the file are dropped, which makes the cut records. At 10000h in a file
    // of 10003h bytes, three of the four versionId bytes remain.
    for (size_t i = 0; i < rec.size() && p.at + i < size; ++i) image[p.at + i] = rec[i];
  }
  return image;
}

struct TagCase {
  const char* what;
  uint32_t fileSize;
  std::vector<Placement> places;
  std::string running;
  const char* message;  // null: the check passes
};

TEST(BiosIdentityCheck, ReleaseComparison) {
  // Traced: versionId at 1FFCh fills the first 8 KB to its end, so the digits fall at 2001h to
  // 2003h. At 7FFF8h they are the last three bytes of the file. At 20004h in a file of 2000Bh
  // bytes, "12" is followed by the end and counts as 120, which equals 120 but is older than 121.
  const TagCase cases[] = {
      {"equal release", 0x80000, {{0x100, "105"}}, "105", nullptr},
      {"older release", 0x80000, {{0x100, "104"}}, "105", kFileOlder},
      {"newer release", 0x80000, {{0x100, "200"}}, "199", nullptr},
      {"only at an unaligned offset", 0x80000, {{0x102, "105"}}, "105", kVersionIdNotFound},
      {"nowhere", 0x80000, {}, "105", kVersionIdNotFound},
      {"first aligned match decides", 0x80000, {{0x200, "100"}, {0x400, "999"}}, "105", kFileOlder},
      {"unaligned copy passed over", 0x80000, {{0x201, "999"}, {0x400, "100"}}, "105", kFileOlder},
      {"match in the second 8 KB", 0x80000, {{0x3000, "106"}}, "105", nullptr},
      // The digits lie in the next 8 KB of the file.
      {"digits across a chunk edge, newer", 0x80000, {{0x1FFC, "106"}}, "105", nullptr},
      {"digits across a chunk edge, older", 0x80000, {{0x1FFC, "104"}}, "105", kFileOlder},
      {"last word of the file", 0x80000, {{0x7FFF8, "105"}}, "105", nullptr},
      // The digits would lie past the end of the file: taken as '0'.
      {"digits past the end", 0x80000, {{0x7FFFC, "999"}}, "001", kFileOlder},
      {"digits past the end, running 000", 0x80000, {{0x7FFFC, "999"}}, "000", nullptr},
      {"two digits in the file", 0x2000B, {{0x20004, "12"}}, "120", nullptr},
      {"two digits in the file, older", 0x2000B, {{0x20004, "12"}}, "121", kFileOlder},
      // A file whose size is not a multiple of 4: its last partial word
      // is not compared.
      {"partial last word", 0x10003, {{0x10000, ""}}, "000", kVersionIdNotFound},
  };
  for (const TagCase& c : cases) {
    Board b;
    b.addFile("BIOS.ROM", ImageWith(c.fileSize, c.places));
    b.putBios(0x5000, TagRecord(c.running));
    sim::RunResult r = b.run(" BIOS.ROM /K");
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.error;
    char size[16];
    std::snprintf(size, sizeof size, "%08X", c.fileSize);
    const std::string head = Banner() + NameLine("BIOS.ROM") + SizeLine(std::string(size) + "H");
    // A failed check ends the run, so its message must be the last output. After a passed check
    // the run goes on and prints more, so the rest is just searched for the three messages.
    if (c.message != nullptr) {
      EXPECT_EQ(b.console(), head + c.message) << c.what;
    } else {
      ASSERT_TRUE(StartsWith(b.console(), head)) << c.what;
      const std::string rest = b.console().substr(head.size());
      for (const char* m : {kTagNotFound, kVersionIdNotFound, kFileOlder}) {
        EXPECT_EQ(rest.find(m), std::string::npos) << c.what;
      }
    }
    // Both openings of the file are closed again.
    EXPECT_EQ(b.machine().dos().openHandleCount(), 0u) << c.what;
  }
}

TEST(BiosIdentityCheck, TagPositions) {
  struct Case {
    const char* what;
    uint16_t at;
    const char* message;
  };
  const Case cases[] = {
      {"no tag", 0, kTagNotFound},
      {"tag not aligned", 0x5002, kTagNotFound},
      {"tag at FFFCh", 0xFFFC, kTagNotFound},
      {"tag aligned", 0x5000, nullptr},
  };
  for (const Case& c : cases) {
    Board b;
    // The image holds a matching versionId and release, so the outcome depends on whether the tag
    // is found.
    b.addFile("BIOS.ROM", ImageWith(0x80000, {{0x100, "105"}}));
    if (c.at != 0) b.putBios(c.at, TagRecord("105"));
    b.run(" BIOS.ROM /K");
    const std::string head = Banner() + NameLine("BIOS.ROM") + SizeLine("00080000H");
    if (c.message != nullptr) {
      EXPECT_EQ(b.console(), head + c.message) << c.what;
    } else {
      EXPECT_EQ(b.console().find(kTagNotFound), std::string::npos) << c.what;
      EXPECT_EQ(b.console().find(kVersionIdNotFound), std::string::npos) << c.what;
    }
  }
}

TEST(BiosIdentityCheck, RecordAtTheSegmentEndWrapsWithinTheSegment) {
  // Tag at FFF8h: versionId fills FFFCh-FFFFh and the release digits wrap
  // round to offsets 0001h-0003h of the segment, never past 1 MB.
  Board b;
  b.addFile("BIOS.ROM", ImageWith(0x80000, {{0x100, "105"}}));
  std::vector<uint8_t> rec = TagRecord("105");
  b.putBios(0xFFF8, rec);  // putBios wraps the digits to 0001h
  sim::RunResult r = b.run(" BIOS.ROM /K");
  EXPECT_EQ(r.status, 1) << r.error;
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(b.console().find(kFileOlder), std::string::npos);

  // The same record against release 104 shows that the wrapped digits are really read. Had they
  // been taken as something lower, such as 000, the first half would still pass, but this file
  // would not count as older.
  Board older;
  older.addFile("BIOS.ROM", ImageWith(0x80000, {{0x100, "104"}}));
  older.putBios(0xFFF8, rec);
  older.run(" BIOS.ROM /K");
  EXPECT_EQ(older.console(), Banner() + NameLine("BIOS.ROM") + SizeLine("00080000H") + kFileOlder);
}

}  // namespace
