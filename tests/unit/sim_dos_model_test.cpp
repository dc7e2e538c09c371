// The simulated DOS: files confined to the drive folder, DOS file semantics,
// memory blocks, faults, console and keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "sim/dos_model.h"
#include "sim/exit_status.h"
#include "sim/machine.h"
#include "sim/text_screen.h"
#include "tests/common/temp_dir.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

class SimDosModel : public ::testing::Test {
 protected:
  SimDosModel() : memory(0x100000, 0), screen(memory.data() + 0xB8000), dos(memory.data(), screen) {
    dos.beginProgram();
  }
  std::vector<uint8_t> memory;
  TextScreen screen;
  DosModel dos;
};

TEST_F(SimDosModel, NamesThatCouldLeaveTheFolderAreRefused) {
  // A file outside the drive that a bad name would reach.
  fs::path outside = fs::path(dos.drive()).parent_path() / "OUTSIDE.ROM";
  struct Case {
    const char* name;
    uint16_t error;
  } cases[] = {
      {"", doserr::kFileNotFound},
      {"../OUTSIDE.ROM", doserr::kPathNotFound},
      {"..\\OUTSIDE.ROM", doserr::kPathNotFound},
      {"..", doserr::kPathNotFound},
      {".", doserr::kPathNotFound},
      {".HIDDEN", doserr::kPathNotFound},
      {"/etc/passwd", doserr::kPathNotFound},
      {"SUB\\FILE.ROM", doserr::kPathNotFound},
      {"C:FILE.ROM", doserr::kPathNotFound},
      {"A\tB.ROM", doserr::kPathNotFound},
      {"TOOLONGNAME.ROM", doserr::kPathNotFound},
      {"FILE.ROMX", doserr::kPathNotFound},
      {"A.B.C", doserr::kPathNotFound},
      {"BAD*.ROM", doserr::kPathNotFound},
      {"WITH SP.ROM", doserr::kPathNotFound},
  };
  for (const Case& c : cases) {
    DosResult o = dos.open(c.name, 0);
    EXPECT_TRUE(o.carry) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    DosResult cr = dos.create(c.name);
    EXPECT_TRUE(cr.carry) << c.name;
    EXPECT_EQ(cr.error, c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(dos.drive()));
}

TEST_F(SimDosModel, SymbolicLinksInTheFolderAreNotFollowed) {
  fs::path target =
      fs::path(dos.drive()).parent_path() / (fs::path(dos.drive()).filename().string() + "-target");
  std::ofstream(target) << "secret";
  fs::create_symlink(target, fs::path(dos.drive()) / "LINK.ROM");
  EXPECT_EQ(dos.open("LINK.ROM", 0).error, doserr::kAccessDenied);
  EXPECT_EQ(dos.create("LINK.ROM").error, doserr::kAccessDenied);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "secret");
  fs::remove(target);
}

TEST_F(SimDosModel, CreateNewDeleteAndRenameKeepBothNamesInTheFolder) {
  fs::path outside = fs::path(dos.drive()).parent_path() / "OUTSIDE.ROM";
  dos.addFile("OLD.ROM", {1, 2, 3});
  dos.addFile("NEW.ROM", {4, 5});
  // Create-new refuses a name that exists and leaves the file as it was.
  EXPECT_EQ(dos.createNew("old.rom").error, doserr::kFileExists);
  EXPECT_EQ(dos.fileBytes("OLD.ROM"), (std::vector<uint8_t>{1, 2, 3}));
  DosResult h = dos.createNew("TMP.T00");
  ASSERT_FALSE(h.carry);
  dos.close(static_cast<uint16_t>(h.value));
  // Rename refuses an existing new name, and a path in either name.
  EXPECT_EQ(dos.rename("NEW.ROM", "OLD.ROM").error, doserr::kAccessDenied);
  for (const auto& [from, to] :
       std::vector<std::pair<const char*, const char*>>{{"NEW.ROM", "../OUTSIDE.ROM"},
                                                        {"NEW.ROM", "..\\OUTSIDE.ROM"},
                                                        {"../OUTSIDE.ROM", "X.ROM"},
                                                        {"NEW.ROM", "C:X.ROM"},
                                                        {"NEW.ROM", "SUB\\X.ROM"}}) {
    EXPECT_EQ(dos.rename(from, to).error, doserr::kPathNotFound) << from << " -> " << to;
  }
  EXPECT_EQ(dos.rename("NONE.ROM", "X.ROM").error, doserr::kFileNotFound);
  EXPECT_EQ(dos.remove("NONE.ROM").error, doserr::kFileNotFound);
  EXPECT_EQ(dos.remove("../OUTSIDE.ROM").error, doserr::kPathNotFound);
  // Delete, then rename into the freed name.
  EXPECT_FALSE(dos.remove("Old.Rom").carry);
  EXPECT_FALSE(dos.rename("new.rom", "OLD.ROM").carry);
  EXPECT_FALSE(dos.hasFile("NEW.ROM"));
  EXPECT_EQ(dos.fileBytes("OLD.ROM"), (std::vector<uint8_t>{4, 5}));
  EXPECT_FALSE(fs::exists(outside));

  // A symbolic link is neither removed nor renamed, nor renamed over.
  fs::create_symlink(outside, fs::path(dos.drive()) / "LINK.ROM");
  EXPECT_EQ(dos.remove("LINK.ROM").error, doserr::kAccessDenied);
  EXPECT_EQ(dos.rename("LINK.ROM", "X.ROM").error, doserr::kAccessDenied);
  EXPECT_EQ(dos.rename("OLD.ROM", "LINK.ROM").error, doserr::kAccessDenied);
  EXPECT_TRUE(fs::is_symlink(fs::path(dos.drive()) / "LINK.ROM"));
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(SimDosModel, NamesMatchWithoutRegardToCase) {
  dos.addFile("bios.rom", {1, 2, 3});
  DosResult h = dos.open("BIOS.ROM", 0);
  ASSERT_FALSE(h.carry);
  EXPECT_EQ(h.value, DosModel::kFirstHandle);
  uint8_t buf[8] = {};
  DosResult r = dos.read(static_cast<uint16_t>(h.value), buf, 8);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.value, 3u);
  EXPECT_EQ(buf[2], 3);
  // Create of the same name in another case truncates that file, not a twin.
  DosResult c = dos.create("Bios.Rom");
  ASSERT_FALSE(c.carry);
  EXPECT_EQ(c.value, DosModel::kFirstHandle + 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dos.drive()), fs::directory_iterator()), 1);
  EXPECT_TRUE(dos.fileBytes("BIOS.ROM").empty());
  // A new file gets the upper-case DOS name.
  ASSERT_FALSE(dos.create("save.rom").carry);
  EXPECT_TRUE(fs::exists(fs::path(dos.drive()) / "SAVE.ROM"));
}

TEST_F(SimDosModel, HandlesReadOnlyOpensSeekAndClose) {
  dos.addFile("A.BIN", std::vector<uint8_t>(100, 0xAB));
  uint16_t h = static_cast<uint16_t>(dos.open("A.BIN", 0).value);
  uint8_t b = 0;
  DosResult w = dos.write(h, &b, 1);
  EXPECT_TRUE(w.carry);
  EXPECT_EQ(w.error, doserr::kAccessDenied);

  struct {
    uint8_t mode;
    uint32_t offset;
    bool carry;
    uint32_t position;
  } seeks[] = {
      {2, 0, false, 100},
      {0, 10, false, 10},
      {1, 5, false, 15},
      {1, 0xFFFFFFFB, false, 10},          // -5 from the position
      {2, 0xFFFFFFFF, false, 99},          // -1 from the end
      {1, 0xFFFFFF00, true, 0},            // before the start
      {3, 0, true, 0},                     // no such mode
      {0, 0x80000000, false, 0x80000000},  // beyond the end is allowed
  };
  for (const auto& s : seeks) {
    DosResult r = dos.seek(h, s.mode, s.offset);
    EXPECT_EQ(r.carry, s.carry) << int(s.mode) << " " << s.offset;
    if (!s.carry) {
      EXPECT_EQ(r.value, s.position) << int(s.mode) << " " << s.offset;
    }
  }
  // Reading beyond the end gives 0 bytes, no carry.
  DosResult r = dos.read(h, &b, 1);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.value, 0u);

  EXPECT_FALSE(dos.close(h).carry);
  EXPECT_EQ(dos.close(h).error, doserr::kInvalidHandle);
  EXPECT_EQ(dos.close(4).error, doserr::kInvalidHandle);
  EXPECT_EQ(dos.read(h, &b, 1).error, doserr::kInvalidHandle);
  EXPECT_EQ(dos.open("NONE.BIN", 0).error, doserr::kFileNotFound);
  EXPECT_EQ(dos.open("A.BIN", 5).error, doserr::kInvalidAccess);
}

TEST_F(SimDosModel, CreateTruncatesAndZeroLengthWriteSetsTheSize) {
  dos.addFile("OUT.BIN", std::vector<uint8_t>(50, 1));
  uint16_t h = static_cast<uint16_t>(dos.create("OUT.BIN").value);
  EXPECT_TRUE(dos.fileBytes("OUT.BIN").empty());
  std::vector<uint8_t> data(20, 7);
  EXPECT_EQ(dos.write(h, data.data(), 20).value, 20u);
  dos.seek(h, 0, 5);
  EXPECT_FALSE(dos.write(h, data.data(), 0).carry);
  dos.close(h);
  EXPECT_EQ(dos.fileBytes("OUT.BIN"), std::vector<uint8_t>(5, 7));
}

TEST_F(SimDosModel, BeginProgramClosesHandlesLeftOpen) {
  dos.addFile("A.BIN", {1});
  dos.open("A.BIN", 0);
  dos.open("A.BIN", 0);
  EXPECT_EQ(dos.openHandleCount(), 2u);
  dos.beginProgram();
  EXPECT_EQ(dos.openHandleCount(), 0u);
  EXPECT_EQ(dos.open("A.BIN", 0).value, DosModel::kFirstHandle);
}

TEST_F(SimDosModel, HandleTableRunsOut) {
  dos.addFile("A.BIN", {1});
  for (int i = DosModel::kFirstHandle; i < DosModel::kHandleCount; ++i)
    ASSERT_FALSE(dos.open("A.BIN", 0).carry);
  EXPECT_EQ(dos.open("A.BIN", 0).error, doserr::kTooManyOpenFiles);
}

TEST_F(SimDosModel, ReadAndWriteFaults) {
  dos.addFile("A.BIN", std::vector<uint8_t>(0x3000, 0x5A));
  DosFaults f;
  f.readFailAt = 2;
  f.shortReadAt = 3;
  f.diskFullAfter = 0x1800;
  dos.setFaults(f);
  dos.beginProgram();
  uint16_t h = static_cast<uint16_t>(dos.open("A.BIN", 0).value);
  std::vector<uint8_t> buf(0x1000);
  EXPECT_EQ(dos.read(h, buf.data(), 0x1000).value, 0x1000u);
  DosResult second = dos.read(h, buf.data(), 0x1000);
  EXPECT_TRUE(second.carry);
  DosResult third = dos.read(h, buf.data(), 0x1000);
  EXPECT_FALSE(third.carry);
  EXPECT_EQ(third.value, 0x800u);
  EXPECT_EQ(dos.read(h, buf.data(), 0x1000).value, 0x1000u);

  uint16_t w = static_cast<uint16_t>(dos.create("B.BIN").value);
  EXPECT_EQ(dos.write(w, buf.data(), 0x1000).value, 0x1000u);
  DosResult full = dos.write(w, buf.data(), 0x1000);
  EXPECT_FALSE(full.carry);  // DOS reports a full disk as a short count
  EXPECT_EQ(full.value, 0x800u);
  EXPECT_EQ(dos.write(w, buf.data(), 0x1000).value, 0u);
  dos.close(w);
  EXPECT_EQ(dos.fileBytes("B.BIN").size(), 0x1800u);

  f = DosFaults{};
  f.createFails = true;
  dos.setFaults(f);
  EXPECT_EQ(dos.create("C.BIN").error, doserr::kAccessDenied);

  // The Nth open of a run fails, the others open; counted again per run.
  f = DosFaults{};
  f.openFailAt = 2;
  dos.setFaults(f);
  dos.beginProgram();
  EXPECT_FALSE(dos.open("A.BIN", 0).carry);
  EXPECT_EQ(dos.open("A.BIN", 0).error, doserr::kAccessDenied);
  EXPECT_FALSE(dos.open("A.BIN", 0).carry);
  dos.beginProgram();
  EXPECT_FALSE(dos.open("A.BIN", 0).carry);
  EXPECT_TRUE(dos.open("A.BIN", 0).carry);
  EXPECT_FALSE(dos.hasFile("C.BIN"));
}

TEST_F(SimDosModel, CtrlCIsRaisedAtConsoleCallsAndEchoed) {
  // A 03h waiting in the queue is taken at the next console call and echoed;
  // the ctrlCAt fault types one at the Nth console call (restarts count).
  DosFaults f;
  f.ctrlCAt = 3;
  dos.setFaults(f);
  dos.beginProgram();
  dos.setKeys(std::string("\x03x", 2));
  EXPECT_TRUE(dos.checkCtrlC());   // 1: the typed-ahead Ctrl-C
  EXPECT_FALSE(dos.checkCtrlC());  // 2: the call anew; 'x' stays queued
  EXPECT_TRUE(dos.checkCtrlC());   // 3: the fault
  EXPECT_FALSE(dos.checkCtrlC());
  EXPECT_EQ(dos.console(), "^C\r\n^C\r\n");
  EXPECT_EQ(dos.readKey(), 'x');
  dos.beginProgram();  // counted per run
  EXPECT_FALSE(dos.checkCtrlC());
  EXPECT_FALSE(dos.checkCtrlC());
  EXPECT_TRUE(dos.checkCtrlC());
}

TEST_F(SimDosModel, CriticalErrorsAndTheProgramsVectors) {
  // Reads and writes are counted together; the handler learns what failed.
  DosFaults f;
  f.criticalErrorAt = 2;
  dos.setFaults(f);
  dos.beginProgram();
  uint8_t ah = 0;
  uint16_t di = 0;
  EXPECT_FALSE(dos.criticalError(false, &ah, &di));
  EXPECT_TRUE(dos.criticalError(true, &ah, &di));
  EXPECT_EQ(ah, 0x3D);  // ignore, retry and fail allowed; data area; a write
  EXPECT_EQ(di, 0x0A);  // write fault
  EXPECT_FALSE(dos.criticalError(true, &ah, &di));  // a retry meets no error
  EXPECT_EQ(DosModel::failedByCriticalError().error, doserr::kFailOnInt24);
  EXPECT_TRUE(DosModel::failedByCriticalError().carry);

  // 25h puts the handler into the vector table; only the program's own
  // 23h and 24h count, and only for its run.
  uint16_t segment = 0, offset = 0;
  EXPECT_FALSE(dos.programVector(0x24, &segment, &offset));
  dos.setVector(0x24, 0x0800, 0x013D);
  EXPECT_TRUE(dos.programVector(0x24, &segment, &offset));
  EXPECT_EQ(segment, 0x0800);
  EXPECT_EQ(offset, 0x013D);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x90, memory.begin() + 0x94),
            (std::vector<uint8_t>{0x3D, 0x01, 0x00, 0x08}));
  EXPECT_FALSE(dos.programVector(0x23, &segment, &offset));
  dos.beginProgram();
  EXPECT_FALSE(dos.programVector(0x24, &segment, &offset));
  try {
    DosModel::endProgram(true);
    ADD_FAILURE() << "endProgram returned";
  } catch (const MachineFault& e) {
    EXPECT_EQ(e.status, kExitDosEnded);
  }
}

TEST_F(SimDosModel, MemoryBlocksShrinkAllocateAndFree) {
  uint16_t psp = dos.programSegment();
  // A .COM program owns all memory at start: nothing to allocate.
  DosResult none = dos.allocateBlock(0x1000);
  EXPECT_TRUE(none.carry);
  EXPECT_EQ(none.error, doserr::kInsufficientMemory);
  EXPECT_EQ(none.value, 0u);

  ASSERT_FALSE(dos.resizeBlock(psp, 0x1000).carry);
  DosResult a = dos.allocateBlock(0x1000);
  ASSERT_FALSE(a.carry);
  EXPECT_EQ(a.value, psp + 0x1000u + 1u);  // after the program and one arena header
  DosResult b = dos.allocateBlock(0x1000);
  ASSERT_FALSE(b.carry);
  EXPECT_EQ(b.value, a.value + 0x1001u);
  EXPECT_EQ(dos.allocatedBlockCount(), 2u);

  // Too much: the largest free block is reported.
  DosResult big = dos.allocateBlock(0xF000);
  EXPECT_TRUE(big.carry);
  EXPECT_EQ(big.value, DosModel::kMemoryTop - (b.value + 0x1000u) - 1u);

  EXPECT_FALSE(dos.freeBlock(static_cast<uint16_t>(a.value)).carry);
  EXPECT_EQ(dos.freeBlock(static_cast<uint16_t>(a.value)).error, doserr::kInvalidBlock);
  EXPECT_EQ(dos.allocateBlock(0x1000).value, a.value);  // first fit reuses the hole
  // The program cannot grow into an allocated block.
  EXPECT_TRUE(dos.resizeBlock(psp, 0x2000).carry);
  EXPECT_EQ(dos.resizeBlock(0x1234, 0x10).error, doserr::kInvalidBlock);
}

TEST_F(SimDosModel, MemoryFaults) {
  DosFaults f;
  f.resizeFails = true;
  f.allocFails = true;
  dos.setFaults(f);
  EXPECT_EQ(dos.resizeBlock(dos.programSegment(), 0x1000).error, doserr::kInsufficientMemory);
  EXPECT_EQ(dos.allocateBlock(0x10).error, doserr::kInsufficientMemory);
}

TEST_F(SimDosModel, MemoryFaultsAtTheNthCall) {
  DosFaults f;
  f.allocFailAt = 2;
  f.seekFailAt = 2;
  dos.setFaults(f);
  ASSERT_FALSE(dos.resizeBlock(dos.programSegment(), 0x1000).carry);
  EXPECT_FALSE(dos.allocateBlock(0x10).carry);
  EXPECT_EQ(dos.allocateBlock(0x10).error, doserr::kInsufficientMemory);
  EXPECT_FALSE(dos.allocateBlock(0x10).carry);
  dos.addFile("A.ROM", std::vector<uint8_t>(100, 1));
  const uint16_t h = static_cast<uint16_t>(dos.open("A.ROM", 0).value);
  EXPECT_EQ(dos.seek(h, 2, 0).value, 100u);
  EXPECT_EQ(dos.seek(h, 0, 0).error, doserr::kSeekError);
  EXPECT_FALSE(dos.seek(h, 0, 0).carry);
}

// The XMS driver: blocks by the kilobyte from the free extended memory, 32
// handles, moves only within a block, and blocks that outlive a program
// until the machine boots again.
TEST_F(SimDosModel, ExtendedMemoryBlocks) {
  DosMemorySetup setup;
  setup.xmsKilobytes = 1024;
  dos.setMemory(setup);
  ASSERT_TRUE(dos.xmsPresent());
  DosResult a = dos.xmsAllocate(512);
  ASSERT_FALSE(a.carry);
  DosResult b = dos.xmsAllocate(512);
  ASSERT_FALSE(b.carry);
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(dos.xmsAllocate(1).error, xmserr::kAllAllocated);

  uint8_t error = 0;
  const uint16_t ha = static_cast<uint16_t>(a.value);
  EXPECT_NE(dos.xmsRange(ha, 512 * 1024 - 2, 2, &error), nullptr);
  EXPECT_EQ(dos.xmsRange(ha, 512 * 1024 - 2, 4, &error), nullptr);
  EXPECT_EQ(error, xmserr::kInvalidLength);
  EXPECT_EQ(dos.xmsRange(77, 0, 2, &error), nullptr);
  EXPECT_EQ(error, xmserr::kInvalidHandle);

  dos.beginProgram();  // a later program still finds them taken
  EXPECT_EQ(dos.xmsAllocatedCount(), 2u);
  EXPECT_FALSE(dos.xmsFree(ha).carry);
  EXPECT_EQ(dos.xmsFree(ha).error, xmserr::kInvalidHandle);
  EXPECT_FALSE(dos.xmsAllocate(512).carry);  // the freed memory is there again
  dos.boot();
  EXPECT_EQ(dos.xmsAllocatedCount(), 0u);

  for (int i = 0; i < 32; ++i) ASSERT_FALSE(dos.xmsAllocate(1).carry) << i;
  EXPECT_EQ(dos.xmsAllocate(1).error, xmserr::kNoHandles);

  setup.xms = false;
  dos.setMemory(setup);
  dos.boot();
  EXPECT_FALSE(dos.xmsPresent());
  EXPECT_TRUE(dos.xmsAllocate(1).carry);
  DosFaults f;
  f.xmsAllocFails = true;
  dos.setFaults(f);
  dos.setMemory(DosMemorySetup{});
  EXPECT_EQ(dos.xmsAllocate(1).error, xmserr::kAllAllocated);
}

TEST_F(SimDosModel, TailIsWrittenIntoThePsp) {
  ASSERT_TRUE(dos.setTail(" BIOS.ROM /C"));
  dos.beginProgram();
  const uint8_t* psp = memory.data() + dos.programSegment() * 16;
  EXPECT_EQ(psp[0x80], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp + 0x81), 12), " BIOS.ROM /C");
  EXPECT_EQ(psp[0x81 + 12], 0x0D);
  EXPECT_EQ(dos.tailLength(), 12);
  EXPECT_EQ(dos.tailChar(0), ' ');
  EXPECT_EQ(dos.tailChar(12), 0x0D);
  EXPECT_TRUE(dos.setTail(std::string(126, 'x')));
  EXPECT_FALSE(dos.setTail(std::string(127, 'x')));
}

TEST_F(SimDosModel, ConsoleRecordsEveryByteAndKeysRunOut) {
  screen.setMode3();
  for (uint8_t c : std::string("\n\rAB\tC\x07")) dos.writeChar(c);
  EXPECT_EQ(dos.console(), "\n\rAB\tC\x07");
  EXPECT_EQ(screen.rowBytes(1).substr(0, 10), "AB      C ");
  dos.setKeys("\r\x1b");
  EXPECT_EQ(dos.readKey(), 0x0D);
  EXPECT_EQ(dos.readKey(), 0x1B);
  try {
    dos.readKey();
    FAIL() << "an empty key queue must stop the run";
  } catch (const MachineFault& f) {
    EXPECT_EQ(f.status, 5);
  }
}

TEST(SimDosModelDrive, TemporaryDriveIsRemovedWithTheModel) {
  std::string dir;
  {
    std::vector<uint8_t> memory(0x100000);
    TextScreen screen(memory.data() + 0xB8000);
    DosModel dos(memory.data(), screen);
    dos.addFile("X.BIN", {1});
    dir = dos.drive();
    EXPECT_TRUE(fs::exists(fs::path(dir) / "X.BIN"));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(SimDosModelDrive, AGivenDriveIsKept) {
  testdir::TempDir given("promburn-given-");
  ASSERT_FALSE(given.path().empty());
  const fs::path dir = given.path();
  {
    std::vector<uint8_t> memory(0x100000);
    TextScreen screen(memory.data() + 0xB8000);
    DosModel dos(memory.data(), screen);
    dos.setDrive(dir.string());
    dos.addFile("X.BIN", {1});
  }
  EXPECT_TRUE(fs::exists(dir / "X.BIN"));
}

}  // namespace
}  // namespace sim
