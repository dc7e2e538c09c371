#include "tools/common/tool_options.h"

#include <CLI/CLI.hpp>

#include "tools/common/escapes.h"

namespace tools {

void AddToolOptions(CLI::App& app, ToolOptions& o) {
  app.add_option("--board", o.board, "built-in board profile name or profile file")
      ->default_str("default");
  app.add_flag("--boards", o.listBoards, "list the built-in boards and exit");
  app.add_option("--drive", o.drive,
                 "folder that serves as the current DOS drive (default: the working folder)");
  app.add_option("--state", o.state,
                 "folder where the board keeps its flash and CMOS between runs");
  app.add_flag("--fresh", o.fresh, "start from the profile even if the state folder holds a board");
  app.add_option("--keys", o.keys, "keystrokes, with \\r \\n \\e \\xHH \\\\ escapes");
  app.add_option("--oem", o.oem, "DOS OEM number in hex")->default_str("FF");
  app.add_option(
      "--tail", o.tail,
      "the exact DOS command tail (escapes allowed); default: a blank and ARGS joined by blanks");
  app.add_option("--console", o.consoleFile,
                 "write every byte the program printed to FILE ('-' = stdout)");
  app.add_option("--screen", o.screenFile,
                 "write the final 80x25 screen as UTF-8 to FILE ('-' = stdout)");
  app.add_option("--trace", o.traceFile, "write the bus trace to FILE ('-' = stdout)");
  app.add_flag("--trace-folded", o.traceFolded,
               "fold the trace's repeated lines: a line '* N' stands for N more lines, each the "
               "same as the line two before it");
  app.add_flag("--report", o.report, "print the machine's counters to stderr after the run");
  app.add_option("--cycle-budget", o.cycleBudget,
                 "bus cycles the run may take before it is stopped with status 6 (0: no limit; "
                 "default: the machine's budget)");
  app.add_option("--power-cut-after", o.powerCutAfter,
                 "cut the board's power during its K-th flash command (an erase or program "
                 "command of the part, or an erase or write call of the firmware service): "
                 "the flash keeps that command half done and the run stops with status 9")
      ->type_name("K");
  app.add_option("args", o.args,
                 "the program's arguments (put -- before them if one starts with '-')");
}

bool MakeProgramInput(const ToolOptions& o, ProgramInput* input, std::string* error) {
  ProgramInput in;
  if (o.tail) {
    if (!DecodeEscapes(*o.tail, &in.tail, error)) {
      *error = "--tail: " + *error;
      return false;
    }
    if (!o.args.empty()) {
      *error = "--tail and ARGS cannot both be given";
      return false;
    }
  } else {
    for (const std::string& arg : o.args) in.tail += " " + arg;
  }
  if (in.tail.size() > kMaxTailLength) {
    *error = "the command tail has " + std::to_string(in.tail.size()) +
             " characters; DOS carries at most " + std::to_string(kMaxTailLength);
    return false;
  }
  if (in.tail.find('\r') != std::string::npos) {
    // DOS ends the tail at its CR; a CR inside would be a tail DOS never hands over.
    *error = "the command tail cannot contain a CR";
    return false;
  }
  if (!DecodeEscapes(o.keys, &in.keys, error)) {
    *error = "--keys: " + *error;
    return false;
  }
  const std::string& oem = o.oem;
  if (oem.empty() || oem.size() > 2 ||
      oem.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    *error = "--oem: expected one or two hex digits, got '" + oem + "'";
    return false;
  }
  in.oem = static_cast<uint8_t>(std::stoul(oem, nullptr, 16));
  *input = in;
  return true;
}

}  // namespace tools
