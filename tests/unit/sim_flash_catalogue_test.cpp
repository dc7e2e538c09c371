// The part catalogue, the flash factory and the boards built on them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "flash/families.h"
#include "flash/part_table.h"
#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/flash_factory.h"
#include "sim/flash_fwh.h"
#include "sim/flash_jedec.h"
#include "sim/flash_page.h"
#include "sim/flash_sdp.h"
#include "sim/machine.h"
#include "tests/unit/run_test_support.h"

namespace {

using sim::FlashKind;

const sim::FlashPartInfo* ById(uint16_t id) {
  for (const auto& row : sim::FlashCatalogue()) {
    if (row.flashId() == id) return &row;
  }
  return nullptr;
}

// Every part of the program's part table can sit on a board, in a part with
// the command machine of the family row that claims it.
TEST(SimFlashCatalogue, CoversEveryPartOfThePartTable) {
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (&part == &kUnknownPart) continue;
    const sim::FlashPartInfo* row = ById(IdOf(part));
    ASSERT_NE(row, nullptr) << "the part " << std::hex << IdOf(part) << " (" << part.name
                            << ") has no simulated part: add its row to sim/flash_catalogue.cpp";
    for (FamilyKey key : {part.family, part.alsoFamily}) {
      const FamilyTableEntry* family = FamilyRow(key);
      if (family == nullptr) continue;
      const FlashKind kinds[] = {FlashKind::kJedec, FlashKind::kJedec, FlashKind::kFirmwareHub,
                                 FlashKind::kSectorProtected, FlashKind::kPageWrite};
      EXPECT_EQ(row->kind, kinds[family->kind])
          << row->name << " in row " << key.table << int{key.row};
    }
  }
}

TEST(SimFlashCatalogue, RowsAreConsistent) {
  std::set<std::string> names;
  std::set<uint16_t> ids;
  for (const auto& row : sim::FlashCatalogue()) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second);
    EXPECT_TRUE(ids.insert(row.flashId()).second);
    EXPECT_EQ(row.size & (row.size - 1), 0u);
    // Sectors tile the part from 0 to its end.
    uint32_t at = 0;
    for (const auto& s : sim::SectorRegions(row)) {
      EXPECT_EQ(s.start, at);
      at += s.length;
    }
    EXPECT_EQ(at, row.size);
    if (row.blockSize) {
      EXPECT_EQ(row.size % row.blockSize, 0u);
    }
    if (row.lockBlockSize) {
      EXPECT_EQ(row.size % row.lockBlockSize, 0u);
      EXPECT_NE(row.registerSelectBit, 0);
    }
    EXPECT_EQ(sim::FindFlashPart(row.name), &row);
  }
  EXPECT_EQ(sim::FindFlashPart("SST49LF004A"), sim::FindFlashPart("sst49lf004a"));
  EXPECT_EQ(sim::FindFlashPart("sst49lf004"), ById(0x58BF));
  EXPECT_EQ(sim::FindFlashPart("no-such-part"), nullptr);
}

std::string ProfileErrorOf(const std::string& flash) {
  const std::string text = std::string(R"({"description": "t", "flash": )") + flash + "}";
  try {
    sim::ParseBoardProfile(text, "test");
  } catch (const sim::ProfileError& e) {
    return e.what();
  }
  return "";
}

TEST(SimFlashFactory, RefusesSectionsItCannotBuild) {
  struct Case {
    const char* flash;
    const char* message;  // a part of the error text
  } cases[] = {
      {R"({"part": "sst99zz999"})", "unknown part"},
      {R"({"part": "sst49lf004a", "model": "rom"})", "not both"},
      {R"({"part": "sst49lf004a", "size": 262144})", "524288"},
      {R"({"part": "sst49lf004a", "colour": "red"})", "unknown key"},
      {R"({"part": "sst49lf004a", "faults": {"statusError": "erase"}})", "statusError"},
      {R"({"part": "am29f040b", "faults": {"lockStuck": true}})", "lockStuck"},
      {R"({"part": "w29c040", "faults": {"eraseHangs": true}})", "eraseHangs"},
      {R"({"part": "n82802ab", "faults": {"statusError": "sometimes"}})", "statusError"},
      {R"({"part": "am29f002t", "faults": {"stuckByte": 262144}})", "stuckByte"},
      {R"({"part": "am29f002t", "faults": {"toggleStuck": "yes"}})", "toggleStuck"},
  };
  for (const Case& c : cases) {
    std::string error = ProfileErrorOf(c.flash);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.flash << " gave: " << error;
  }
  EXPECT_EQ(
      ProfileErrorOf(R"({"part": "sst49lf004a", "size": 524288, "faults": {"lockStuck": true}})"),
      "");
  EXPECT_EQ(ProfileErrorOf(R"({"model": "rom", "size": 65536})"), "");
}

TEST(SimFlashFactory, BuildsTheMachineOfThePartsKind) {
  sim::Clock clock;
  sim::Trace trace;
  sim::CpuState cpu;
  sim::BoardProfile profile;
  profile.sizeCode = '2';
  sim::MachineContext ctx{clock, trace, cpu, {}, nullptr, &profile};
  struct Case {
    const char* part;
    bool (*isKind)(sim::FlashPart*);
  } cases[] = {
      {"am29f002t", [](sim::FlashPart* p) { return dynamic_cast<sim::JedecFlash*>(p) != nullptr; }},
      {"m50fw040",
       [](sim::FlashPart* p) { return dynamic_cast<sim::FirmwareHubFlash*>(p) != nullptr; }},
      {"sst28sf040a",
       [](sim::FlashPart* p) { return dynamic_cast<sim::SectorProtectedFlash*>(p) != nullptr; }},
      {"w29c020",
       [](sim::FlashPart* p) { return dynamic_cast<sim::PageWriteFlash*>(p) != nullptr; }},
  };
  for (const Case& c : cases) {
    auto part = sim::MakeFlashPart(nlohmann::json{{"part", c.part}}, ctx);
    const sim::FlashPartInfo& info = *sim::FindFlashPart(c.part);
    EXPECT_TRUE(c.isKind(part.get())) << c.part;
    ASSERT_EQ(part->cells().size(), info.size);
    EXPECT_EQ(part->cells(), sim::GenerateBiosImage(info.size, '2', '0', 1)) << c.part;
  }
  auto blank =
      sim::MakeFlashPart(nlohmann::json{{"part", "sst39sf020"}, {"contents", "blank"}}, ctx);
  EXPECT_EQ(blank->cells(), std::vector<uint8_t>(256 * 1024, 0xFF));
}

TEST(SimFlashBoards, EveryBuiltinBoardWithAPartLoads) {
  int withPart = 0;
  for (const auto& b : sim::ListBuiltinProfiles()) {
    sim::BoardProfile p;
    ASSERT_NO_THROW(p = sim::LoadBuiltinProfile(b.name)) << b.name;
    if (!p.flash.is_object() || !p.flash.contains("part")) continue;
    ++withPart;
    // The BIOS size code matches the part's size.
    const sim::FlashPartInfo* info = sim::FindFlashPart(p.flash["part"].get<std::string>());
    ASSERT_NE(info, nullptr) << b.name;
    const char expected = info->size == 256 * 1024 ? '2' : info->size == 512 * 1024 ? '3' : '4';
    EXPECT_EQ(p.sizeCode, expected) << b.name;
  }
  EXPECT_GE(withPart, 20);
}

// The program flashes a new image through its own drivers onto each kind
// of part model, and the part ends up holding the image.
TEST(SimFlashBoards, DirectFlashEndToEnd) {
  const char* boards[] = {"piix4-am29f002t",   "ich2-sst49lf004a", "ich4-m50fw040",
                          "piix4-sst28sf040a", "via686-w29c040",   "via686-id-d204"};
  for (const char* name : boards) {
    runtest::Board board(name);
    board.keepTrace(false);
    const size_t size = board.flash().size();
    const char sizeCode = static_cast<char>(board.machine().profile().sizeCode);
    const std::vector<uint8_t>& image = board.addImage("NEW.ROM", size, sizeCode, 77);
    ASSERT_NE(image, board.flash());
    const sim::RunResult& r = board.run(" NEW.ROM");
    EXPECT_EQ(r.status, 0) << name << ": " << r.error << "\n" << board.console();
    EXPECT_TRUE(board.flash() == image) << name;
    EXPECT_TRUE(board.consoleHas(runtest::Text("flashComplete"))) << name;
  }
}

// Boards whose part misbehaves: the run ends with the failure the part
// causes, never with a completed flash. (How long the program waits for a
// part that never settles is the program's own choice; only the outcome is
// checked for those.)
TEST(SimFlashBoards, FaultyPartsEndTheFlashWithAFailure) {
  const struct {
    const char* board;
    const char* message;  // the name of the failure's text; null: any failure
  } cases[] = {
      {"ich4-m50fw040-erase-error", "eraseFail"},
      {"ich4-m50fw040-program-error", "writeFail"},
      {"ich2-sst49lf004a-lock-stuck", "eraseFail"},
      {"piix4-sst28sf040a-bad-last-byte", "writeFail"},
      {"piix4-am29f040b-stuck-byte", "flashNotProgrammed"},
      {"via686-w29c040-toggle-stuck", nullptr},
  };
  for (const auto& c : cases) {
    runtest::Board board(c.board);
    board.keepTrace(false);
    const char sizeCode = static_cast<char>(board.machine().profile().sizeCode);
    board.addImage("NEW.ROM", board.flash().size(), sizeCode, 77);
    const sim::RunResult& r = board.run(" NEW.ROM");
    EXPECT_EQ(r.status, 1) << c.board << ": " << r.error;
    const std::string& console = board.console();
    EXPECT_FALSE(board.consoleHas(runtest::Words(runtest::Text("flashComplete")))) << c.board;
    if (c.message != nullptr) {
      EXPECT_TRUE(board.consoleHas(runtest::Text(c.message))) << c.board << "\n" << console;
    }
  }
}

}  // namespace
