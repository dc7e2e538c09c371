// The options that every host tool running the program takes (promburn-sim,
// promburn-dos), parsed with CLI11.
#ifndef PROMBURN_TOOLS_COMMON_TOOL_OPTIONS_H
#define PROMBURN_TOOLS_COMMON_TOOL_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/exit_status.h"

namespace CLI {
class App;
}

namespace tools {

// The longest command text that fits a DOS command tail (PSP 81h-FFh with
// the closing CR).
constexpr size_t kMaxTailLength = 126;

struct ToolOptions {
  std::string board = "default";
  bool listBoards = false;
  bool listParts = false;
  std::string drive;  // empty: the working folder
  std::string state;  // empty: no board state kept
  bool fresh = false;
  std::string keys;  // as given, escapes not yet decoded
  std::string oem = "FF";
  std::optional<std::string> tail;
  std::string consoleFile;
  std::string screenFile;
  std::string traceFile;
  std::string traceDigestFile;  // the trace's digest instead of the trace
  bool traceFolded = false;
  bool report = false;
  std::string reportJson;                 // the report as JSON to this file ("-": stdout)
  std::optional<uint64_t> cycleBudget;    // bus cycles; unset: the machine's own
  std::optional<uint64_t> powerCutAfter;  // the flash command the power fails in
  std::vector<std::string> args;
};

// Adds the common options, --version and the ARGS positional to app, and
// a footer that says where each output goes and what each counter of the
// report means; moreReportHelp explains the tool's own counters, in the
// same layout.
void AddToolOptions(CLI::App& app, const std::string& tool, ToolOptions& options,
                    const std::string& moreReportHelp = "");

// What the program receives: decoded from the options, checked.
struct ProgramInput {
  std::string tail;  // the command text, without the closing CR
  std::string keys;  // the keystroke bytes
  uint8_t oem = 0xFF;
};

// Builds the DOS command tail (--tail, or one blank and ARGS joined by one
// blank), decodes --keys and --oem. On a bad value returns false with *error.
bool MakeProgramInput(const ToolOptions& options, ProgramInput* input, std::string* error);

}  // namespace tools

#endif
