// End-to-end scenarios: the data format and the checks made on a run's
// results. The runner (scenario_runner.cpp) turns each scenario into tests.
#ifndef PROMBURN_TESTS_SCENARIOS_SCENARIO_H
#define PROMBURN_TESTS_SCENARIOS_SCENARIO_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/expected_texts.h"

namespace scenario {

using texts::Bytes;
using texts::DecodeByteString;
using texts::Defines;
using texts::ExpandDefines;
using texts::ParseDefines;

// Decodes and expands one scenario text.
bool ScenarioText(const nlohmann::json& value, const Defines& defines, Bytes* out,
                  std::string* error);

// Empty when equal; otherwise where and how two byte strings first differ,
// with the bytes around that place escaped.
std::string DescribeTextDifference(const Bytes& expected, const Bytes& actual);
// The same for binary data (flash, files): first differing offset, its bytes
// and the count of differing bytes.
std::string DescribeBinaryDifference(const Bytes& expected, const Bytes& actual);

// Checks that every line of `wanted` appears as a whole line of `text`, in
// that order (other lines may come between), and that no line of `unwanted`
// appears. Returns an empty string when both hold.
std::string CheckLines(const Bytes& text, const std::vector<std::string>& wanted,
                       const std::vector<std::string>& unwanted);

// Sizes written as 512K, 1M, 0x80000 or 524288.
bool ParseSize(const std::string& text, uint64_t* size);
// Numbers in scenario data: a JSON number, or a string in decimal, 0x hex or
// with a trailing h ("FF000h").
bool ParseNumber(const nlohmann::json& value, uint64_t* number);

// One drive file before a run.
struct FileSpec {
  std::string name;
  nlohmann::json how;  // {"sample": ...} | {"hex": ...} | {"size": N, "fill": "ff"} | {"copyOf":
                       // path} | {"text": ...}
};

struct FlashRange {
  uint64_t from = 0;  // offset into the flash cells
  uint64_t length = 0;
  bool blank = false;                     // all FFh
  std::optional<std::string> equalsFile;  // a drive file as it was before the run
  uint64_t fileOffset = 0;
  bool unchanged = false;  // as before the run
};

struct FlashExpect {
  bool unchanged = false;
  std::optional<std::string> equalsFile;
  std::vector<FlashRange> ranges;
};

struct DriveFileExpect {
  std::string file;
  bool absent = false;
  bool equalsFlash = false;
  std::optional<std::string> equalsFile;  // another drive file as it was before the run
  bool unchanged = false;
  std::optional<uint64_t> size;
};

struct Run {
  Bytes tail;
  std::vector<FileSpec> files;  // added to the drive before this run
  Bytes keys;
  std::string oem = "FF";
  // The power fails during this flash command of the run (--power-cut-after).
  std::optional<uint64_t> powerCutAfter;

  std::optional<int> exitStatus;
  std::optional<Bytes> console;
  std::vector<Bytes> consoleStartsWith;
  std::vector<Bytes> consoleEndsWith;
  std::vector<Bytes> consoleContains;
  std::vector<Bytes> consoleExcludes;
  std::optional<std::vector<std::string>> screen;  // first lines of the final screen, UTF-8
  std::optional<FlashExpect> flash;
  std::vector<DriveFileExpect> driveFiles;
  std::vector<std::string> traceInOrder;
  std::vector<std::string> traceAbsent;
  bool wantsTrace = false;
};

struct Scenario {
  std::string group;
  std::string name;
  nlohmann::json board;  // a built-in name, a profile path (string) or an inline profile (object)
  std::vector<Run> runs;
  // The tools bound each run by bus cycles (and promburn-dos also by
  // instructions); cycleBudget, when given, sets the bus-cycle bound. The
  // wall-clock timeout is only a last-resort guard, far above any run.
  std::optional<uint64_t> cycleBudget;
  // Options for promburn-dos alone (e.g. "--hostile", "all"): what the DOS
  // around the program does, never what the program must do, so both tools
  // must still agree.
  std::vector<std::string> dosOptions;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  static constexpr int kDefaultTimeoutSeconds = 600;
};

// Parses one group file's JSON: {"defines": {...}, "scenarios": [...]}.
// Unknown keys are errors. `defines` holds the shared ones and grows by the
// group's own.
bool ParseGroup(const std::string& group, const nlohmann::json& data, Defines defines,
                std::vector<Scenario>* out, std::string* error);

}  // namespace scenario

#endif
