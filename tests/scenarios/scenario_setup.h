// Setting up a scenario's run: the board argument, the board's flash before
// the first run, the drive files, and loading the scenario files.
#ifndef PROMBURN_TESTS_SCENARIOS_SCENARIO_SETUP_H
#define PROMBURN_TESTS_SCENARIOS_SCENARIO_SETUP_H

#include <string>
#include <vector>

#include "tests/scenarios/scenario.h"

namespace scenario {

// The board's flash cells as kept in a --state folder.
extern const char kStateFlashFile[];

// The --board value for a scenario's "board": a built-in name as is, a
// profile path relative to the source folder made whole, an inline profile
// written into workDir.
bool BoardArgument(const nlohmann::json& board, const std::string& sourceDir,
                   const std::string& workDir, std::string* argument, std::string* error);

// The flash cells of a freshly built board.
bool InitialFlash(const std::string& boardArgument, Bytes* cells, std::string* error);

// The bytes of one drive file.
bool MakeFileContents(const FileSpec& spec, const std::string& sourceDir, Bytes* bytes,
                      std::string* error);

// Every group file tests/scenarios/*.json, in name order; or only
// onlyGroup's file, when that names one.
bool LoadScenarios(const std::string& sourceDir, std::vector<Scenario>* out, std::string* error,
                   const std::string& onlyGroup = "");

// The defines every group starts from: the texts of the shared
// tests/expected_texts.json.
bool BaseDefines(const std::string& sourceDir, Defines* defines, std::string* error);

}  // namespace scenario

#endif
