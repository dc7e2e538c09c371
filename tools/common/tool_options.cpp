#include "tools/common/tool_options.h"

#include <CLI/CLI.hpp>

#include "tools/common/escapes.h"
#include "tools/common/tool_cli.h"

namespace tools {

namespace {

const char kOutputsHelp[] =
    "Outputs:\n"
    "  The program's console (every byte it printed through DOS) goes to stdout:\n"
    "  as UTF-8, code page 437 mapped as --screen does, when stdout is a terminal;\n"
    "  as the raw bytes when stdout is a file or a pipe. --console FILE writes the\n"
    "  raw bytes to FILE instead (--console - : raw bytes to stdout, terminal or\n"
    "  not). --screen writes the final 80x25 screen as UTF-8, --trace the bus\n"
    "  trace, --report-json the report as JSON. --report and this tool's own\n"
    "  messages go to stderr.\n"
    "  The firmware service path writes the flash part's name straight into video\n"
    "  memory, not through DOS: --screen shows it, the console stream does not.\n";

const char kReportHelp[] =
    "Report (--report: one 'label: value' line each, on stderr; --report-json FILE:\n"
    "the same counters as one JSON object):\n"
    "  simulated time         the machine's clock when the run ended\n"
    "  bus cycles             port cycles plus flash cycles: what --cycle-budget\n"
    "                         bounds\n"
    "  port cycles            the program's I/O port reads and writes (IN, OUT)\n"
    "  flash cycles           its reads and writes in the flash window at FF000000h\n"
    "                         and up (flat mode); the BIOS segment at F0000h is\n"
    "                         shadow RAM and is not counted\n"
    "  blocked writes         writes into the flash window that the chipset's decode\n"
    "                         or write enable kept from the part\n"
    "  delay writes           writes to the delay port E0h, the program's pauses of\n"
    "                         about 1 us each: after chipset and CMOS accesses,\n"
    "                         between identify commands, after service calls, and as\n"
    "                         the clock of its waits when the refresh toggle of port\n"
    "                         61h stops\n"
    "  kbc lost writes        bytes written to the keyboard controller (60h, 64h)\n"
    "                         while its input buffer was still full: the program did\n"
    "                         not wait for it\n"
    "  blank blocks skipped   4 KB blocks that the erase pass read whole and found\n"
    "                         blank (all FFh) before the first program command\n"
    "  erase commands         erase commands the part took (sector, block or chip;\n"
    "                         one per erase call of the firmware service)\n"
    "  program commands       bytes the part programmed (pages on a page-write\n"
    "                         part), whether the program or the firmware service\n"
    "                         wrote them\n"
    "  flash commands         what --power-cut-after counts: the erase and program\n"
    "                         commands the part took from the bus, and one for each\n"
    "                         erase or write call of the firmware service\n"
    "  flash busy time        how long the part was busy erasing and programming\n";

const char kServiceNote[] =
    "\n"
    "  A flash through the firmware service shows program commands but 0 flash\n"
    "  cycles: the service writes the part itself, as a real board's SMI handler\n"
    "  does, and the program only hands it its buffers through the service port.\n";

}  // namespace

void AddToolOptions(CLI::App& app, const std::string& tool, ToolOptions& o,
                    const std::string& moreReportHelp) {
  AddVersionFlag(app, tool);
  app.footer(std::string(kOutputsHelp) + kReportHelp + moreReportHelp + kServiceNote);
  app.add_option("--board", o.board, "built-in board profile name or profile file")
      ->default_str("default")
      ->type_name("NAME|FILE");
  app.add_flag("--boards", o.listBoards, "list the built-in boards and exit");
  app.add_flag("--parts", o.listParts,
               "list the simulated flash parts a profile can fit (\"flash\": {\"part\": NAME}) "
               "and exit");
  app.add_option("--drive", o.drive,
                 "folder that serves as the current DOS drive (default: the working folder)")
      ->type_name("DIR");
  app.add_option("--state", o.state,
                 "folder where the board keeps its flash and CMOS between runs; it remembers "
                 "its board, and a state made on another board is refused")
      ->type_name("DIR");
  app.add_flag("--fresh", o.fresh,
               "start from the profile even if the state folder holds a board (of this or "
               "another board)");
  app.add_option("--keys", o.keys, "keystrokes, with \\r \\n \\e \\xHH \\\\ escapes")
      ->type_name("TEXT");
  app.add_option("--oem", o.oem, "DOS OEM number in hex")->default_str("FF")->type_name("HEX");
  app.add_option(
         "--tail", o.tail,
         "the exact DOS command tail (escapes allowed); default: a blank and ARGS joined by blanks")
      ->type_name("TEXT");
  app.add_option("--console", o.consoleFile,
                 "write every byte the program printed, raw, to FILE ('-' = stdout); without "
                 "it the console goes to stdout (see Outputs)")
      ->type_name("FILE");
  app.add_option("--screen", o.screenFile,
                 "write the final 80x25 screen as UTF-8 to FILE ('-' = stdout)")
      ->type_name("FILE");
  app.add_option("--trace", o.traceFile, "write the bus trace to FILE ('-' = stdout)")
      ->type_name("FILE");
  app.add_option("--trace-digest", o.traceDigestFile,
                 "write, instead of the trace, its XXH3 128-bit digest (32 hex digits) and its "
                 "length in bytes, as --trace would write it, to FILE: the digests of two runs "
                 "match when their traces do and, but for a chance of one in 2^128, only then")
      ->type_name("FILE")
      ->excludes("--trace");
  app.add_flag("--trace-folded", o.traceFolded,
               "fold the trace's repeated lines: a line '* N' stands for N more lines, each the "
               "same as the line two before it");
  app.add_flag("--report", o.report,
               "print the run's counters to stderr after the run (see Report)");
  app.add_option("--report-json", o.reportJson,
                 "write the run's counters as a JSON object to FILE ('-' = stdout)")
      ->type_name("FILE");
  app.add_option("--cycle-budget", o.cycleBudget,
                 "bus cycles the run may take before it is stopped with status 6 (0: no limit; "
                 "default: the machine's budget)")
      ->type_name("N");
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
