// promburn-dos: the real PROMBURN.COM, run in a CPU emulator (Unicorn) in
// front of the simulated PC. This file is its command line: the common
// options of the runners, --com, --budget and --hostile, and the .COM and
// its function map read before the run.
//
// The emulator itself lies in tools/dos/: emulator.h (the run, the CPU's
// memory and ports and their hooks), cpu.h (the engine and its registers),
// dos_bridge.h (int 21h, 10h, 2Fh and XMS from the DOS model, the program's
// int 23h and 24h handlers), routine_watch.h (cli, sti, hlt, the SMI and
// the flat switch, from the program's platform routines), function_map.h
// (the .COM's function map), hostile.h (--hostile and its segment-limit
// checker), instruction_budget.h (--budget) and report.h (--report's rows).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/exit_status.h"
#include "sim/machine.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_run.h"
#include "tools/dos/emulator.h"
#include "tools/dos/function_map.h"
#include "tools/dos/hostile.h"

#ifndef PROMBURN_COM_DEFAULT
#define PROMBURN_COM_DEFAULT "PROMBURN.COM"
#endif

namespace {

// The PROMBURN.COM that an installed promburn-dos runs (in share/promburn
// beside its bin folder), else the one of its build folder.
std::string DefaultComFile() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed =
        self.parent_path().parent_path() / "share" / "promburn" / "PROMBURN.COM";
    if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
  }
  return PROMBURN_COM_DEFAULT;
}

bool ReadBinary(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs PROMBURN.COM in a CPU emulator in front of a simulated PC.\n" +
                   sim::ExitStatusHelp(true),
               "promburn-dos"};
  tools::ToolOptions options;
  // Its own counters of the report, explained in --help as the common ones are.
  tools::AddToolOptions(
      app, "promburn-dos", options,
      "  guest instructions     x86 instructions the program executed, the polls\n"
      "                         that promburn-dos made itself included\n"
      "  toggle polls           status polls: two reads of one flash address with\n"
      "                         nothing between them\n"
      "  instructions per poll  the instructions from one poll to the next\n"
      "  polls the tool made    the polls of the program's waits that promburn-dos\n"
      "                         made itself, each with its bus cycles and\n"
      "                         instructions (see --emulate-polls)\n"
      "  bytes the tool copied  the bytes of the program's string moves into its\n"
      "                         memory that promburn-dos made itself, each with its\n"
      "                         bus cycle and instructions (see --emulate-copies)\n"
      "  programs by the tool   the byte programs of the drivers' program loops\n"
      "                         (JEDEC, sector-protected, firmware hub) that\n"
      "                         promburn-dos made itself, each with its bus cycles\n"
      "                         and instructions (see --emulate-polls)\n"
      "  instructions per byte  the instructions outside the polls per programmed\n"
      "                         byte: the program's own CPU cost\n");
  promburn_dos::EmulatorSettings settings;
  settings.comFile = DefaultComFile();
  settings.budget = 20000000000ull;
  app.add_option("--com", settings.comFile,
                 "the PROMBURN.COM to run (its function map, the same name with .map, must lie "
                 "next to it)")
      ->capture_default_str();
  CLI::Option* budget =
      app.add_option(
             "--budget", settings.budget,
             "instructions the program may execute before the run is stopped (0: no "
             "limit; without --budget or --report the default is counted in translated blocks, "
             "each of at least one instruction)")
          ->capture_default_str();
  bool emulatePolls = false;
  app.add_flag("--emulate-polls", emulatePolls,
               "emulate every poll of the program's waits (by default promburn-dos makes "
               "the polls that cannot end a wait itself, and in the drivers' program loops the "
               "polls that end one and the byte programs between them as well: the same bus "
               "cycles, trace lines and counted instructions, much faster)");
  bool emulateCopies = false;
  app.add_flag("--emulate-copies", emulateCopies,
               "emulate every string move of the program (by default promburn-dos makes the "
               "moves into the program's memory itself: the same bus cycles, trace lines, bytes, "
               "registers and counted instructions, much faster)");
  std::vector<std::string> hostile;
  app.add_option("--hostile", hostile,
                 "behave as a real machine may (a comma-separated list): limits (an offset past "
                 "a segment's limit faults, as a real CPU's #GP), dos-limits (every DOS and BIOS "
                 "call comes back with 64 KB limits in DS, ES, FS and GS; implies limits), "
                 "clobber (every DOS and BIOS call comes back with other upper halves in EAX to "
                 "EDX, ESI, EDI and EBP and with interrupts enabled), all")
      ->delimiter(',')
      ->check(CLI::IsMember({"limits", "dos-limits", "clobber", "all"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return tools::ParseFailure(app, e, "promburn-dos", argc, argv);
  }

  settings.budgetGiven = budget->count() != 0;
  // Either form of the report shows the counts.
  settings.report = options.report || !options.reportJson.empty();
  settings.pollLoops = !emulatePolls;
  settings.stringMoves = !emulateCopies;
  settings.hostile = promburn_dos::HostileModesNamed(hostile);

  std::vector<uint8_t> com;
  if (!ReadBinary(settings.comFile, &com)) {
    std::fprintf(stderr, "promburn-dos: cannot read %s: %s\n", settings.comFile.c_str(),
                 std::strerror(errno));
    return sim::kExitToolError;
  }
  promburn_dos::PlatformRoutines routines;
  std::string error;
  if (!promburn_dos::LoadRoutines(promburn_dos::FunctionMapOf(settings.comFile), &routines,
                                  &error)) {
    std::fprintf(stderr, "promburn-dos: %s\n", error.c_str());
    return sim::kExitToolError;
  }
  return tools::RunTool("promburn-dos", options, [&](sim::Machine& machine) {
    return promburn_dos::RunCom(machine, com, routines, settings);
  });
}
