/*
 * Turns parsed options into one simulated run. ToolMain parses argv and passes the options to
 * RunTool, which builds the machine, applies budget, power cut and saved state, opens the outputs,
 * prepares the DOS model and only then calls the runner. Afterwards the board state is saved and
 * the console, screen and report are written. A setup error ends the tool with a message on stderr
 * before the program starts; once it has run, the exit status is the runner's unless saving the
 * state fails.
 */
#include "tools/common/tool_run.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/board_profile.h"
#include "sim/flash_model.h"
#include "sim/text_screen.h"

namespace fs = std::filesystem;

namespace tools {

namespace {

// An output named by an option: "-" is stdout, anything else a file.
class Output {
 public:
  bool open(const std::string& name, std::string* error) {
    if (name == "-") {
      file_ = stdout;
      return true;
    }
    file_ = std::fopen(name.c_str(), "wb");
    // Only a file opened here is closed by the destructor; stdout must stay open for whatever is
    // printed later.
    owned_ = file_ != nullptr;
    if (!file_) *error = "cannot write " + name;
    return file_ != nullptr;
  }
  ~Output() {
    if (owned_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  // Does nothing when no output was opened, so RunTool can write the screen without asking whether
  // a file was named for it.
  void write(const std::string& bytes) {
    if (file_) std::fwrite(bytes.data(), 1, bytes.size(), file_);
  }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// Returns the status so that a caller can report and leave in one return statement.
int ToolError(const std::string& tool, const std::string& message) {
  std::cerr << tool << ": " << message << "\n";
  return kToolErrorStatus;
}

}  // namespace

std::string Number(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 1234567 gets one at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The i > 0 test
    // keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> MachineReport(sim::Machine& machine) {
  std::vector<std::pair<std::string, std::string>> rows;
  uint64_t ns = machine.clock().now();
  char buf[64];
  // Nanoseconds to milliseconds: 1500000 becomes "1.500 ms".
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(ns) / 1e6);
  rows.push_back({"simulated time", buf});
  // New machine counters show up here without a change to the tools.
  for (const auto& [name, value] : machine.counters()) rows.push_back({name, Number(value)});
  // A null flash leaves out the flash rows altogether instead of showing zeros.
  if (sim::FlashPart* flash = machine.flash()) {
    rows.push_back({"erase commands", Number(flash->eraseCommands())});
    rows.push_back({"program commands", Number(flash->programCommands())});
    // What --power-cut-after counts.
    if (auto* part = dynamic_cast<sim::FlashModel*>(flash))
      rows.push_back({"flash commands", Number(part->flashCommands())});
    std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(flash->busyNs()) / 1e6);
    rows.push_back({"flash busy time", buf});
  }
  return rows;
}

int RunTool(const std::string& tool, const ToolOptions& options, const ProgramRunner& runner) {
  // Handled before the other options are checked, so the list appears even when those would be
  // refused.
  if (options.listBoards) {
    for (const sim::BuiltinProfileInfo& info : sim::ListBuiltinProfiles())
      std::printf("%-20s %s\n", info.name.c_str(), info.description.c_str());
    return 0;
  }
  ProgramInput input;
  std::string error;
  if (!MakeProgramInput(options, &input, &error)) return ToolError(tool, error);

  std::error_code ec;
  std::string drive = options.drive.empty() ? fs::current_path(ec).string() : options.drive;
  if (!fs::is_directory(drive, ec))
    return ToolError(tool, "drive folder " + drive + " does not exist");
  if (!options.state.empty()) {
    // The result is not tested here, since an existing folder also returns false; the directory
    // check that follows decides.
    fs::create_directories(options.state, ec);
    if (!fs::is_directory(options.state, ec))
      return ToolError(tool, "cannot make the state folder " + options.state);
  }

  // The outputs outlive the machine, whose trace writes into one.
  Output console, screen, trace;
  std::unique_ptr<sim::Machine> machine;
  try {
    machine = std::make_unique<sim::Machine>(sim::LoadBoardProfile(options.board));
  } catch (const std::exception& e) {
    // ProfileError, or a profile file that cannot be read
    return ToolError(tool, e.what());
  }
  if (options.cycleBudget) machine->setCycleBudget(*options.cycleBudget);
  // Null when the machine has no flash or its part is not a FlashModel; the uses below depend on
  // that check.
  auto* part = dynamic_cast<sim::FlashModel*>(machine->flash());
  if (options.powerCutAfter) {
    // Zero is what disarms the cut after the run, so it cannot also name a command.
    if (*options.powerCutAfter == 0)
      return ToolError(tool, "--power-cut-after: commands are counted from 1");
    if (part == nullptr)
      return ToolError(tool, "--power-cut-after: the board's flash takes no commands");
    part->setPowerCut(*options.powerCutAfter);
  }
  // Loading boots the board from the loaded flash; a folder without state
  // leaves the profile's board.
  if (!options.state.empty() && !options.fresh && !machine->loadState(options.state, &error))
    return ToolError(tool, "board state in " + options.state + ": " + error);

  // Opening truncates an existing file, so it waits until board and state have loaded: an earlier
  // error leaves old outputs untouched. A path that cannot be written still stops the tool before
  // the program runs.
  if (!options.consoleFile.empty() && !console.open(options.consoleFile, &error))
    return ToolError(tool, error);
  if (!options.screenFile.empty() && !screen.open(options.screenFile, &error))
    return ToolError(tool, error);
  if (!options.traceFile.empty()) {
    if (!trace.open(options.traceFile, &error)) return ToolError(tool, error);
    machine->trace().setFolded(options.traceFolded);
    machine->trace().setFile(trace.get());
  }

  sim::DosModel& dos = machine->dos();
  dos.setDrive(drive);
  dos.setTail(input.tail);  // its length was checked with the options
  dos.setKeys(input.keys);
  dos.setOem(input.oem);

  sim::RunResult result = runner(*machine);
  machine->trace().setFile(nullptr);  // the buffered lines go out first
  // With no trace file get() is null, and fflush then flushes all open output streams.
  std::fflush(trace.get());
  // The power can fail only while the program runs; a page write the part
  // still finishes by itself when its state is saved is no flash command of
  // the run.
  if (part != nullptr) part->setPowerCut(0);

  // Saving also happens after a run that ended in an error, and with options.fresh, which skips
  // only the loading.
  if (!options.state.empty() && !machine->saveState(options.state, &error)) {
    std::cerr << tool << ": cannot save the board state in " << options.state << ": " << error
              << "\n";
    // A status of 4 or more already tells of a fault and is kept: 5 stays 5, while 0, 1 or 3 gives
    // way to the tool error.
    if (result.status < 4) result.status = kToolErrorStatus;
  }
  if (options.consoleFile.empty()) {
    std::fwrite(dos.console().data(), 1, dos.console().size(), stdout);
  } else {
    console.write(dos.console());
  }
  screen.write(machine->screen().render());
  // Pushes out buffered console and screen text before the report goes to stderr, so the two keep
  // their order on a shared terminal.
  std::fflush(stdout);
  if (options.report) {
    std::vector<std::pair<std::string, std::string>> rows = MachineReport(*machine);
    rows.insert(rows.end(), result.report.begin(), result.report.end());
    for (const auto& [name, value] : rows)
      std::fprintf(stderr, "%-20s %s\n", name.c_str(), value.c_str());
  }
  if (!result.error.empty()) std::cerr << tool << ": " << result.error << "\n";
  return result.status;
}

int ToolMain(const std::string& tool, const std::string& description, int argc, char** argv,
             const ProgramRunner& runner) {
  CLI::App app{description, tool};
  ToolOptions options;
  AddToolOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 signals --help by an exception too; exit prints the help or the error and returns 0
    // for help. Its other codes are folded into one status so that they cannot be mistaken for a
    // result of the run.
    int status = app.exit(e);
    return status == 0 ? 0 : kToolErrorStatus;
  }
  return RunTool(tool, options, runner);
}

}  // namespace tools
