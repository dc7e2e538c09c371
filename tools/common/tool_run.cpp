/*
 * Runs the program on a simulated board for a host tool, from the command line to the exit status.
 * ToolMain parses the options; RunTool checks them, builds the machine, loads its state and opens
 * the outputs, and only then calls the tool's runner. After the run it detaches the trace, saves
 * the state and writes the console, screen and reports. The order matters at both ends: the
 * machine's trace writes into streams that RunTool owns, and a failed digest or save may still
 * change the status that is reported and returned.
 */
#include "tools/common/tool_run.h"

#include <unistd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/board_profile.h"
#include "sim/builtin_profiles.h"
#include "sim/flash_catalogue.h"
#include "sim/flash_model.h"
#include "sim/text_screen.h"
#include "tools/common/tool_cli.h"

namespace fs = std::filesystem;

namespace tools {

// The file in a state folder that names the board the state belongs to. RunTool writes it after a
// successful saveState, and StateBoard reads it back on a later run.
const char kStateBoardFile[] = "board";

namespace {

// An output named by an option: "-" is stdout, anything else a file.
class Output {
 public:
  // Opening creates the file or empties an existing one, so a name that cannot be written is
  // reported before the run. Only a stream from fopen is marked as owned; stdout has to stay open
  // for later output, so the destructor leaves it alone.
  bool open(const std::string& name, std::string* error) {
    if (name == "-") {
      file_ = stdout;
      return true;
    }
    file_ = std::fopen(name.c_str(), "wb");
    owned_ = file_ != nullptr;
    if (!file_) *error = "cannot write " + name;
    return file_ != nullptr;
  }
  ~Output() {
    if (owned_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  // Does nothing when no file was opened, which lets RunTool write the screen and the JSON report
  // without asking whether their options were given.
  void write(const std::string& bytes) {
    if (file_) std::fwrite(bytes.data(), 1, bytes.size(), file_);
  }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

// --trace-digest: a FILE that takes the trace's bytes as --trace's file
// would and hashes them (XXH3, 128 bits) instead of keeping them; finish()
// writes the digest and the byte count, one line, to the named file.
class TraceDigest {
 public:
  TraceDigest() { XXH3_128bits_reset(&state_); }
  ~TraceDigest() {
    if (file_ != nullptr) std::fclose(file_);
  }
  TraceDigest(const TraceDigest&) = delete;
  TraceDigest& operator=(const TraceDigest&) = delete;
  // fopencookie makes a FILE whose writes arrive in take, with this object as the cookie, so the
  // trace writes to it as to a real file. The named file is opened only in finish; a name that
  // cannot be written therefore shows up after the run.
  bool open(const std::string& name, std::string* error) {
    out_ = name;
    cookie_io_functions_t io{};
    io.write = &TraceDigest::take;
    file_ = fopencookie(this, "w", io);
    if (file_ == nullptr) *error = "cannot hash the trace";
    // The trace hands over its own large buffer: no second buffer between.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
    return file_ != nullptr;
  }
  std::FILE* get() const { return file_; }
  // Needs a successful open, and the trace's last lines already written to the stream. The high
  // half goes first and both halves are padded to 16 digits, which keeps the digest at 32 digits
  // even with leading zeros.
  bool finish(std::string* error) {
    std::fflush(file_);
    const XXH128_hash_t digest = XXH3_128bits_digest(&state_);
    std::FILE* out = std::fopen(out_.c_str(), "wb");
    if (out == nullptr ||
        std::fprintf(out, "%016llx%016llx %llu\n", static_cast<unsigned long long>(digest.high64),
                     static_cast<unsigned long long>(digest.low64),
                     static_cast<unsigned long long>(bytes_)) < 0) {
      if (out != nullptr) std::fclose(out);
      *error = "cannot write " + out_;
      return false;
    }
    if (std::fclose(out) != 0) {
      *error = "cannot write " + out_;
      return false;
    }
    return true;
  }

 private:
  static ssize_t take(void* self, const char* bytes, size_t n) {
    auto* d = static_cast<TraceDigest*>(self);
    XXH3_128bits_update(&d->state_, bytes, n);
    d->bytes_ += n;
    return static_cast<ssize_t>(n);
  }

  XXH3_state_t state_;
  std::FILE* file_ = nullptr;
  std::string out_;
  uint64_t bytes_ = 0;
};

int ToolError(const std::string& tool, const std::string& message) {
  std::cerr << tool << ": " << message << "\n";
  return sim::kExitToolError;
}

std::string Milliseconds(uint64_t ns) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(ns) / 1e6);
  return buf;
}

// "kbc lost writes" -> "kbcLostWrites": a label as a --report-json key.
std::string Key(const std::string& label) {
  std::string key;
  bool upper = false;
  for (char c : label) {
    if (c == ' ') {
      upper = true;
    } else {
      key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return key;
}

void ListBoards() {
  std::vector<std::vector<std::string>> rows;
  for (const sim::BuiltinProfileInfo& info : sim::ListBuiltinProfiles())
    rows.push_back({info.name, info.description});
  PrintColumns(stdout, rows);
}

void ListParts() {
  std::vector<std::vector<std::string>> rows;
  for (const sim::FlashPartInfo& part : sim::FlashCatalogue()) {
    const char* kind = "JEDEC";
    if (part.kind == sim::FlashKind::kFirmwareHub) kind = "firmware hub";
    if (part.kind == sim::FlashKind::kSectorProtected) kind = "sector-protected";
    if (part.kind == sim::FlashKind::kPageWrite) kind = "page-write";
    char id[32];
    std::snprintf(id, sizeof id, "id %02Xh %02Xh", part.manufacturer, part.device);
    const uint32_t kb = part.size / 1024;
    std::string size =
        kb % 1024 == 0 ? std::to_string(kb / 1024) + " MB" : std::to_string(kb) + " KB";
    rows.push_back({part.name, size, kind, id, part.title});
  }
  PrintColumns(stdout, rows);
  std::printf("(and a plain ROM of any size: \"flash\": {\"model\": \"rom\", \"size\": N})\n");
}

// A built-in board by its name, a profile file by its full path: what a
// state folder remembers of its board.
std::string BoardIdentity(const std::string& board) {
  for (int i = 0; i < sim::kBuiltinProfileCount; ++i)
    if (board == sim::kBuiltinProfiles[i].name) return board;
  std::error_code ec;
  // The full path gives one profile file one identity, whether it is typed as a.json or ./a.json.
  // weakly_canonical also takes a path that does not exist; on an error the name is kept as typed.
  const fs::path full = fs::weakly_canonical(fs::absolute(board, ec), ec);
  return ec ? board : full.string();
}

// The board a state folder was made on; "" when it does not say.
std::string StateBoard(const std::string& dir) {
  std::ifstream in(fs::path(dir) / kStateBoardFile, std::ios::binary);
  std::string line;
  // A missing file needs no test of its own: the read fails and the line stays empty, which
  // RunTool takes as a folder that names no board.
  std::getline(in, line);
  return line;
}

void WriteReport(const std::vector<sim::ReportRow>& rows) {
  size_t width = 0;
  for (const sim::ReportRow& row : rows) width = std::max(width, row.label.size() + 1);
  for (const sim::ReportRow& row : rows)
    std::fprintf(stderr, "%-*s %s\n", static_cast<int>(width), (row.label + ":").c_str(),
                 row.text.c_str());
}

std::string ReportJson(const std::string& tool, const ToolOptions& options,
                       const sim::RunResult& result, const std::vector<sim::ReportRow>& rows) {
  // The ordered type keeps the counters in the order of the rows; two rows with the same key would
  // leave only the later value. In the object below, an empty error text becomes null rather than
  // an empty string.
  nlohmann::ordered_json counters = nlohmann::ordered_json::object();
  for (const sim::ReportRow& row : rows) counters[row.key] = row.value;
  nlohmann::ordered_json j = {
      {"tool", tool},
      {"version", VersionText(tool)},
      {"board", options.board},
      {"status", result.status},
      {"error",
       result.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(result.error)},
      {"counters", counters},
  };
  return j.dump(2) + "\n";
}

}  // namespace

std::string Number(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three: 1234567 gets one
    // with 6 and one with 3 digits left, giving 1,234,567. The test on i keeps 123 from becoming
    // ,123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::vector<sim::ReportRow> MachineReport(sim::Machine& machine) {
  std::vector<sim::ReportRow> rows;
  const uint64_t ns = machine.clock().now();
  rows.push_back({"simulated time", "simulatedTimeNs", ns, Milliseconds(ns)});
  // New machine counters show up here without a change to the tools.
  for (const auto& [name, value] : machine.counters())
    rows.push_back({name, Key(name), value, Number(value)});
  if (sim::FlashPart* flash = machine.flash()) {
    rows.push_back({"erase commands", "eraseCommands", flash->eraseCommands(),
                    Number(flash->eraseCommands())});
    rows.push_back({"program commands", "programCommands", flash->programCommands(),
                    Number(flash->programCommands())});
    // What --power-cut-after counts.
    if (auto* part = dynamic_cast<sim::FlashModel*>(flash))
      rows.push_back({"flash commands", "flashCommands", part->flashCommands(),
                      Number(part->flashCommands())});
    rows.push_back(
        {"flash busy time", "flashBusyTimeNs", flash->busyNs(), Milliseconds(flash->busyNs())});
  }
  return rows;
}

// Bell, backspace, tab, line feed and CR go out unchanged, so they keep their effect on the
// terminal. Every other byte, ESC (1Bh) included, goes through Cp437ToUnicode and comes out as
// UTF-8, where one byte may become several.
std::string ConsoleForTerminal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D) {
      out += c;
    } else {
      sim::AppendUtf8(out, sim::Cp437ToUnicode(b));
    }
  }
  return out;
}

// An error found before the run returns at once with the tool-error status. After the run nothing
// returns early: a failed digest or save is reported and the remaining outputs are still written.
int RunTool(const std::string& tool, const ToolOptions& options, const ProgramRunner& runner) {
  if (options.listBoards) {
    ListBoards();
    return 0;
  }
  if (options.listParts) {
    ListParts();
    return 0;
  }
  ProgramInput input;
  std::string error;
  if (!MakeProgramInput(options, &input, &error)) return ToolError(tool, error);

  std::error_code ec;
  std::string drive = options.drive.empty() ? fs::current_path(ec).string() : options.drive;
  if (!fs::is_directory(drive, ec))
    return ToolError(tool, "drive folder " + drive + " does not exist");

  // The outputs outlive the machine, whose trace writes into one.
  Output console, screen, trace, reportJson;
  TraceDigest traceDigest;
  std::unique_ptr<sim::Machine> machine;
  try {
    machine = std::make_unique<sim::Machine>(sim::LoadBoardProfile(options.board));
  } catch (const std::exception& e) {
    // ProfileError, or a profile file that cannot be read
    return ToolError(tool, e.what());
  }
  const std::string board = BoardIdentity(options.board);
  if (!options.state.empty()) {
    const std::string kept = StateBoard(options.state);
    // The state is refused only when the folder names a board and it is another one; a new folder
    // passes. With --fresh neither this test nor loadState applies, and the save after the run
    // puts this board's state and name in the folder.
    if (!options.fresh && !kept.empty() && kept != board)
      return ToolError(tool, "the state folder " + options.state + " holds the board " + kept +
                                 ", not " + board + " (--fresh starts it anew on this board)");
    fs::create_directories(options.state, ec);
    if (!fs::is_directory(options.state, ec))
      return ToolError(tool, "cannot make the state folder " + options.state);
  }
  if (options.cycleBudget) machine->setCycleBudget(*options.cycleBudget);
  auto* part = dynamic_cast<sim::FlashModel*>(machine->flash());
  if (options.powerCutAfter) {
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

  // The files are opened after the board and its state have loaded, because opening empties them:
  // a wrong profile or a refused state leaves the outputs of an earlier run as they were.
  if (!options.consoleFile.empty() && !console.open(options.consoleFile, &error))
    return ToolError(tool, error);
  if (!options.screenFile.empty() && !screen.open(options.screenFile, &error))
    return ToolError(tool, error);
  if (!options.reportJson.empty() && !reportJson.open(options.reportJson, &error))
    return ToolError(tool, error);
  if (!options.traceFile.empty()) {
    if (!trace.open(options.traceFile, &error)) return ToolError(tool, error);
    machine->trace().setFolded(options.traceFolded);
    machine->trace().setFile(trace.get());
  }
  if (!options.traceDigestFile.empty()) {
    if (!traceDigest.open(options.traceDigestFile, &error)) return ToolError(tool, error);
    machine->trace().setFolded(options.traceFolded);
    machine->trace().setFile(traceDigest.get());
  }

  sim::DosModel& dos = machine->dos();
  dos.setDrive(drive);
  dos.setTail(input.tail);  // its length was checked with the options
  dos.setKeys(input.keys);
  dos.setOem(input.oem);

  sim::RunResult result = runner(*machine);
  machine->trace().setFile(nullptr);  // the buffered lines go out first
  std::fflush(trace.get());
  // Comes after the trace was detached, so the digest takes in the lines that were still buffered.
  if (!options.traceDigestFile.empty() && !traceDigest.finish(&error)) {
    std::cerr << tool << ": " << error << "\n";
    // The run's own status wins when it is kExitForbiddenAccess or above; a lower one, success
    // included, gives way to the tool error. A failed save below follows the same rule.
    if (result.status < sim::kExitForbiddenAccess) result.status = sim::kExitToolError;
  }
  // The power can fail only while the program runs; a page write the part
  // still finishes by itself when its state is saved is no flash command of
  // the run.
  if (part != nullptr) part->setPowerCut(0);
  if (result.status == 3 && result.error.empty())
    result.error =
        "the program restarted the machine (it pulsed the reset line, as /R does after a verified "
        "flash)";

  if (!options.state.empty()) {
    // The state is saved whatever status the run ended with, so a flash left half done by a power
    // cut is there for the next run. The board's name follows only once the save has succeeded.
    bool saved = machine->saveState(options.state, &error);
    if (saved) {
      std::ofstream out(fs::path(options.state) / kStateBoardFile, std::ios::binary);
      out << board << "\n";
      // The text may stay buffered until the close, so the stream is tested after it: an earlier
      // test would miss a write that fails only then.
      out.close();
      if (!out) {
        saved = false;
        error = "cannot write " + (fs::path(options.state) / kStateBoardFile).string();
      }
    }
    if (!saved) {
      std::cerr << tool << ": cannot save the board state in " << options.state << ": " << error
                << "\n";
      if (result.status < sim::kExitForbiddenAccess) result.status = sim::kExitToolError;
    }
  }
  if (!options.consoleFile.empty()) {
    console.write(dos.console());
  } else if (isatty(STDOUT_FILENO)) {
    const std::string text = ConsoleForTerminal(dos.console());
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    std::fwrite(dos.console().data(), 1, dos.console().size(), stdout);
  }
  screen.write(machine->screen().render());
  std::vector<sim::ReportRow> rows = MachineReport(*machine);
  rows.insert(rows.end(), result.report.begin(), result.report.end());
  // Written after the save, so that the status in the JSON is the one the tool returns.
  reportJson.write(ReportJson(tool, options, result, rows));
  // What went to stdout is pushed out before the report goes to stderr, so on a shared terminal
  // the report follows the console text.
  std::fflush(stdout);
  if (options.report) WriteReport(rows);
  if (!result.error.empty()) std::cerr << tool << ": " << result.error << "\n";
  return result.status;
}

// CLI11 throws for --help and --version as well as for errors, and ParseFailure tells them apart.
// RunTool therefore starts only after a parse that went through.
int ToolMain(const std::string& tool, const std::string& description, int argc, char** argv,
             const ProgramRunner& runner) {
  CLI::App app{description, tool};
  ToolOptions options;
  AddToolOptions(app, tool, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(app, e, tool, argc, argv);
  }
  return RunTool(tool, options, runner);
}

}  // namespace tools
