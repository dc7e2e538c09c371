// The verify after the direct passes (run directly on a board whose flash
// and file the test sets up) and the direct save (whole runs with /S).
#include "direct/save_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/rom_file.h"
#include "base/run_state.h"
#include "hardware/flat_mode.h"
#include "passes/preserved_range.h"
#include "run_test_support.h"

namespace {

using namespace runtest;

const std::string kVerifyBanner = Text("verify");

// --- verify ---------------------------------------------------------------------

struct VerifyCase {
  const char* what;
  uint16_t clearFlags;         // ProgramBootBlock and/or ProgramNvram cleared (-B, -N)
  std::vector<size_t> differ;  // file offsets whose byte differs from the flash
  size_t fileSize;             // 0: no file
  bool match;
  std::string printed;  // after the banner
};

struct VerifyOutcome {
  bool ran = false;
  bool match = false;
  std::string message;  // the pending message's text
  std::string console;
  unsigned openHandles = 99;
};

const size_t kRom = 0x40000;  // a table A part: boot block and NVRAM 4000h each

// The flash holds `flash`; BIOS.ROM holds `file` (none when empty).
VerifyOutcome Verify(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& file,
                     uint16_t clearFlags) {
  Board board("bare-rom", R"({"bios": {"sizeCode": "2"},
                               "flash": {"size": 262144, "contents": "blank"}})");
  board.flash() = flash;
  if (!file.empty()) board.addFile("BIOS.ROM", file);
  sim::DosModel& dos = board.machine().dos();
  VerifyOutcome out;
  board.inside([&] {
    std::strcpy(g_run.romFileName, "BIOS.ROM");
    g_run.romFileSize = kRom;
    g_run.optionFlags = static_cast<uint16_t>(kInitialOptionFlags & ~clearFlags);
    SetPreservedRange(0x4000, 0x4000);
    if (!EnterFlatMode()) return;
    const size_t start = dos.console().size();
    out.match = VerifyFlash();
    out.ran = true;
    out.message = MessageText(g_run.pendingMessage);
    out.console = dos.console().substr(start);
    out.openHandles = dos.openHandleCount();
  });
  return out;
}

TEST(VerifyFlash, ComparesEveryChunkButThePreservedOnes) {
  const uint16_t B = ProgramBootBlock, N = ProgramNvram;
  const std::vector<VerifyCase> cases = {
      {"identical", 0, {}, kRom, true, ""},
      {"first byte of a chunk", 0, {0x2000}, kRom, false, "1FFF "},
      {"last byte of a chunk", 0, {0x3FFF}, kRom, false, "0000 "},
      {"first byte of the image", 0, {0}, kRom, false, "1FFF "},
      {"middle of a chunk, later difference ignored", 0, {0x2100, 0x2200}, kRom, false, "1EFF "},
      {"last byte of the image", 0, {kRom - 1}, kRom, false, "0000 "},
      // -B: the two chunks from FFFFC000h on are skipped.
      {"-B, boot block differs", B, {0x3C000, kRom - 1}, kRom, true, ""},
      {"-B, byte below the boot block", B, {0x3BFFF}, kRom, false, "0000 "},
      // -N: the NVRAM chunks at FFFF8000h and FFFFA000h are skipped, the boot
      // block is compared.
      {"-N, NVRAM differs", N, {0x38000, 0x3BFFF}, kRom, true, ""},
      {"-N, boot block differs", N, {0x3C000}, kRom, false, "1FFF "},
      {"-N, byte below the NVRAM", N, {0x37FFF}, kRom, false, "0000 "},
      {"-B -N", B | N, {0x38000, kRom - 1}, kRom, true, ""},
  };
  const std::vector<uint8_t> flash = Image(kRom);
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = flash;
    for (size_t at : c.differ) file[at] ^= 0x01;
    VerifyOutcome out = Verify(flash, file, c.clearFlags);
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(out.match, c.match);
    EXPECT_EQ(out.console, kVerifyBanner + c.printed);
    if (!c.match) {
      EXPECT_EQ(out.message, Text("flashNotProgrammed"));
    }
    EXPECT_EQ(out.openHandles, 0u);  // the verify closes its handle
  }
}

TEST(VerifyFlash, MissingFileIsAMismatchWithoutACount) {
  VerifyOutcome out = Verify(Image(kRom), {}, 0);
  ASSERT_TRUE(out.ran);
  EXPECT_FALSE(out.match);
  EXPECT_EQ(out.message, Text("fileNotFound"));
  EXPECT_EQ(out.console, kVerifyBanner);
}

TEST(VerifyFlash, FileShorterThanTheFlashNeverMatches) {
  // The last two chunks of the flash are equal, and the file stops before
  // the last: the buffer still holds the previous chunk's bytes, which equal
  // the flash, but that is no match.
  std::vector<uint8_t> flash = Image(kRom);
  std::copy(flash.end() - 0x4000, flash.end() - 0x2000, flash.end() - 0x2000);
  std::vector<uint8_t> file(flash.begin(), flash.end() - 0x2000);
  VerifyOutcome out = Verify(flash, file, 0);
  ASSERT_TRUE(out.ran);
  EXPECT_FALSE(out.match);
  EXPECT_EQ(out.console, kVerifyBanner + "1FFF ");
  // A file that ends inside a chunk: the first missing byte is the difference.
  file.assign(flash.begin(), flash.end() - 0x1000);
  out = Verify(flash, file, 0);
  EXPECT_FALSE(out.match);
  EXPECT_EQ(out.console, kVerifyBanner + "0FFF ");
}

// --- save -------------------------------------------------------------------------

const std::string kVendorLine = Text("partVendor");

TEST(SaveFlash, WritesTheClassSizeOfTheIdentifiedPart) {
  struct Case {
    const char* board;
    const char* part;
    size_t size;
  };
  for (const Case& c : {Case{"piix4-sst39sf020", "SST 39SF020", 0x40000},
                        Case{"piix4-am29f040b", "AMD 29F040B", 0x80000}}) {
    SCOPED_TRACE(c.board);
    Board board(c.board);
    board.keepTrace(false);
    board.run(" SAVE.ROM /S");
    EXPECT_EQ(board.result().status, 1);  // a save never ends with 0
    const std::string tail = kVendorLine + Listed(c.part) + Text("saved");
    ASSERT_GE(board.console().size(), tail.size());
    EXPECT_EQ(board.console().substr(board.console().size() - tail.size()), tail);
    const std::vector<uint8_t> saved = board.machine().dos().fileBytes("SAVE.ROM");
    EXPECT_EQ(saved.size(), c.size);
    EXPECT_TRUE(saved == board.flash());
    EXPECT_EQ(board.machine().dos().openHandleCount(), 0u);
  }
}

// The names on the drive, in order.
std::vector<std::string> DriveNames(sim::Machine& m) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(m.dos().drive()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveFlash, AFailedSaveLeavesTheOldFileAndNoOtherBehind) {
  const std::vector<uint8_t> existing(1000, 0x5A);
  const std::string sst = kVendorLine + Listed("SST 39SF020");
  struct Case {
    const char* what;
    sim::BoardProfile board;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"no part identified", Profile("piix4-mm29f040"),
       kVendorLine + Text("unknownFlash") + Text("notSupported")},
      {"EMM386", Profile("piix4-sst39sf020", R"({"cpu": {"v86": true}})"),
       Listed("Intel PIIX4 Chipset") + Text("emm386")},
      {"create fails", Profile("piix4-sst39sf020", R"({"dos": {"faults": {"createFails": true}}})"),
       sst + Text("cantCreateFile")},
      // The disk fills up half way: the new file goes, the old one stays.
      {"disk full", Profile("piix4-sst39sf020", R"({"dos": {"faults": {"diskFullAfter": 65536}}})"),
       sst + Text("cantCreateFile")},
      // The old file cannot be removed (read-only, say): nothing replaces it.
      {"delete fails", Profile("piix4-sst39sf020", R"({"dos": {"faults": {"deleteFailAt": 1}}})"),
       sst + Text("cantCreateFile")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.board);
    board.keepTrace(false);
    board.addFile("SAVE.ROM", existing);
    board.run(" SAVE.ROM /S");
    EXPECT_EQ(board.result().status, 1);
    ASSERT_GE(board.console().size(), c.end.size());
    EXPECT_EQ(board.console().substr(board.console().size() - c.end.size()), c.end);
    EXPECT_TRUE(board.machine().dos().fileBytes("SAVE.ROM") == existing);
    EXPECT_EQ(DriveNames(board.machine()), std::vector<std::string>{"SAVE.ROM"});
    EXPECT_EQ(board.machine().dos().openHandleCount(), 0u);
  }
}

TEST(SaveFlash, TheNewFileTakesAFreeNameAndReplacesTheOldOneWhole) {
  // A file of the save's own name pattern is a user's and is kept.
  Board board("piix4-sst39sf020");
  board.keepTrace(false);
  const std::vector<uint8_t> old(1000, 0x5A), users(77, 0x33);
  board.addFile("SAVE.ROM", old);
  board.addFile("PROMBURN.T00", users);
  board.run(" SAVE.ROM /S");
  EXPECT_EQ(board.result().status, 1);
  EXPECT_TRUE(board.consoleHas(Text("saved"))) << board.console();
  EXPECT_TRUE(board.machine().dos().fileBytes("SAVE.ROM") == board.flash());
  EXPECT_TRUE(board.machine().dos().fileBytes("PROMBURN.T00") == users);
  EXPECT_EQ(DriveNames(board.machine()), (std::vector<std::string>{"PROMBURN.T00", "SAVE.ROM"}));

  // A failed rename never costs the old file. The old file is put aside
  // first (a name that cannot be had is passed over), and when the new file
  // cannot take its name the old one gets it back.
  struct RenameCase {
    unsigned failAt;
    bool saved;
  };
  for (const RenameCase& c : {RenameCase{1, true}, RenameCase{2, false}}) {
    SCOPED_TRACE(c.failAt);
    const std::string profile =
        R"({"dos": {"faults": {"renameFailAt": )" + std::to_string(c.failAt) + "}}}";
    Board cut("piix4-sst39sf020", profile);
    cut.keepTrace(false);
    cut.addFile("SAVE.ROM", old);
    cut.run(" SAVE.ROM /S");
    EXPECT_TRUE(cut.consoleHas(Text(c.saved ? "saved" : "cantCreateFile"))) << cut.console();
    EXPECT_EQ(DriveNames(cut.machine()), std::vector<std::string>{"SAVE.ROM"});
    EXPECT_TRUE(cut.machine().dos().fileBytes("SAVE.ROM") == (c.saved ? cut.flash() : old));
  }
}

TEST(SaveFlash, TheNewFileNameKeepsTheFolderOfTheNamedFile) {
  struct Case {
    const char* target;
    uint8_t attempt;
    const char* name;  // null: refused
  };
  const Case cases[] = {
      {"SAVE.ROM", 0, "PROMBURN.T00"},
      {"A:\\BIOS\\OLD.ROM", 7, "A:\\BIOS\\PROMBURN.T07"},
      {"B:OLD.ROM", 42, "B:PROMBURN.T42"},
      {"..\\UP.ROM", 99, "..\\PROMBURN.T99"},
      {"dir/sub/x", 1, "dir/sub/PROMBURN.T01"},
      {"C:\\", 0, "C:\\PROMBURN.T00"},
      {"SAVE.ROM", 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    char out[80];
    const bool ok = SaveFileNameFor(c.target, c.attempt, out, sizeof out);
    ASSERT_EQ(ok, c.name != nullptr);
    if (ok) {
      EXPECT_STREQ(out, c.name);
    }
  }
  // The name and its NUL must fit: 2 + 12 + 1 bytes for "B:OLD.ROM".
  char out[15];
  EXPECT_TRUE(SaveFileNameFor("B:OLD.ROM", 0, out, 15));
  EXPECT_FALSE(SaveFileNameFor("B:OLD.ROM", 0, out, 14));
}

}  // namespace
