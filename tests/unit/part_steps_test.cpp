// A part of the part table is more than its row: a simulated part (see
// sim_flash_catalogue_test.cpp), a built-in board that carries it, a
// scenario on that board (on both builds), and a scenario that flashes a
// part of its driver configuration (family row, sector size and erase
// command) from its first block to its last. This test names the step that
// a new part still lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "flash/part_table.h"
#include "sim/board_profile.h"
#include "sim/builtin_profiles.h"
#include "sim/flash_catalogue.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The id of the simulated part that a profile's flash section names; 0 for
// none (a ROM, an empty socket, a part section without a name).
uint16_t PartId(const json& flash) {
  if (!flash.is_object() || !flash.contains("part") || !flash["part"].is_string()) return 0;
  const sim::FlashPartInfo* info = sim::FindFlashPart(flash["part"].get<std::string>());
  return info != nullptr ? info->flashId() : 0;
}

uint16_t BuiltinPartId(const std::string& name) {
  try {
    return PartId(sim::LoadBuiltinProfile(name).flash);
  } catch (const sim::ProfileError&) {
    return 0;
  }
}

// The part of a scenario's board: a built-in name, {"base": name, "patch":
// {...}} (whose patch may name another part) or a profile object.
uint16_t ScenarioPartId(const json& board) {
  if (board.is_string()) return BuiltinPartId(board.get<std::string>());
  if (!board.is_object()) return 0;
  if (board.contains("base")) {
    if (board.contains("patch") && board["patch"].contains("flash") &&
        board["patch"]["flash"].contains("part")) {
      return PartId(board["patch"]["flash"]);
    }
    return board["base"].is_string() ? BuiltinPartId(board["base"].get<std::string>()) : 0;
  }
  return board.contains("flash") ? PartId(board["flash"]) : 0;
}

struct ScenarioParts {
  std::set<uint16_t> run;      // some scenario runs on a board with the part
  std::set<uint16_t> flashed;  // a run that expects exit 0 and states the flash
};

ScenarioParts PartsInScenarios() {
  ScenarioParts parts;
  for (const auto& entry :
       fs::directory_iterator(fs::path(PROMBURN_SOURCE_DIR) / "tests/scenarios")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const json group = json::parse(in);
    const json groupBoard = group.value("board", json("default"));
    for (const json& scenario : group["scenarios"]) {
      json base = scenario;
      base.erase("rows");
      const json rows = scenario.value("rows", json::array({json::object()}));
      for (const json& row : rows) {
        json s = base;
        s.update(row);
        const uint16_t id = ScenarioPartId(s.value("board", groupBoard));
        parts.run.insert(id);
        const json runs = s.value("runs", json::array({s}));
        for (const json& run : runs) {
          if (run.value("exit", -1) == 0 && run.contains("flash")) parts.flashed.insert(id);
        }
      }
    }
  }
  return parts;
}

const FlashPartEntry* PartOf(uint16_t id) {
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (IdOf(part) == id) return &part;
  }
  return nullptr;
}

// Parts that the same family rows drive with the same erase parameters.
bool SameDriving(const FlashPartEntry& a, const FlashPartEntry& b) {
  return SameFamily(a.family, b.family) && SameFamily(a.alsoFamily, b.alsoFamily) &&
         a.sectorSize == b.sectorSize && a.eraseCommand == b.eraseCommand;
}

TEST(PartSteps, EveryClaimedPartHasABoardAScenarioAndAFlashOfItsKind) {
  std::set<uint16_t> boarded;
  for (const sim::BuiltinProfileText* p = sim::kBuiltinProfiles; p->name; ++p) {
    boarded.insert(BuiltinPartId(p->name));
  }
  const ScenarioParts scenarios = PartsInScenarios();
  ASSERT_FALSE(scenarios.flashed.empty());
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (!IsNamed(part) || SameFamily(part.family, kNoFamily)) continue;
    const uint16_t id = IdOf(part);
    EXPECT_TRUE(boarded.count(id) != 0)
        << part.name << " (id " << std::hex << id
        << ") sits on no built-in board: add sim/profiles/<chipset>-<part>.json";
    EXPECT_TRUE(scenarios.run.count(id) != 0)
        << part.name << " (id " << std::hex << id
        << ") is in no scenario: add its board to the \"identified_and_saved\" scenario of "
           "tests/scenarios/direct_path.json";
    bool kindFlashed = false;
    for (uint16_t other : scenarios.flashed) {
      const FlashPartEntry* flashed = PartOf(other);
      kindFlashed = kindFlashed || (flashed != nullptr && SameDriving(*flashed, part));
    }
    EXPECT_TRUE(kindFlashed) << part.name << " (id " << std::hex << id << ", row "
                             << part.family.table << std::dec << int{part.family.row}
                             << ", sector size " << part.sectorSize
                             << "): no scenario flashes a part that its family rows drive so: "
                                "add its board to the \"flash\" scenario of "
                                "tests/scenarios/direct_path.json";
  }
}

}  // namespace
