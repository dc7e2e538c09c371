// The host tools' own command lines: promburn-sim's options, exit statuses
// and outputs, promburn-image's sample and info, what every tool says of
// itself (--version, its errors, its report) and the console on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "sim/bios_image.h"
#include "sim/exit_status.h"
#include "sim/flash_catalogue.h"
#include "sim/text_screen.h"
#include "tests/common/temp_dir.h"
#include "tests/scenarios/process.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/scenario_setup.h"

namespace fs = std::filesystem;

namespace scenario {
namespace {

// Only a last-resort guard: every run here is short or bounded by a budget.
constexpr int kGuardSeconds = 600;

class ToolCli : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << "cannot make a temporary folder";
    dir_ = temp_.path();
  }

  ProcessResult Sim(std::vector<std::string> args) {
    args.insert(args.begin(), PROMBURN_SIM_TOOL);
    return RunProcess(args, dir_.string(), kGuardSeconds);
  }
  ProcessResult Image(std::vector<std::string> args) {
    args.insert(args.begin(), PROMBURN_IMAGE_TOOL);
    return RunProcess(args, dir_.string(), kGuardSeconds);
  }
  Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out << b;
  }
  // The tool run with its stdout on a terminal (a pseudo-terminal that
  // passes the bytes as they are): what the terminal got.
  Bytes InTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), PROMBURN_SIM_TOOL);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    termios raw{};
    cfmakeraw(&raw);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &raw, nullptr);
    if (pid == 0) {
      if (chdir(dir_.c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0) << "forkpty failed";
    if (pid <= 0) return "";
    Bytes out;
    char buf[4096];
    for (ssize_t n; (n = read(terminal, buf, sizeof buf)) > 0;) out.append(buf, n);
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
  }
  Bytes Define(const std::string& name) {
    Defines d;
    std::string error;
    EXPECT_TRUE(BaseDefines(PROMBURN_SOURCE_DIR, &d, &error)) << error;
    Bytes out;
    EXPECT_TRUE(ExpandDefines("{" + name + "}", d, &out, &error)) << error;
    return out;
  }

  testdir::TempDir temp_{"promburn-cli-"};
  fs::path dir_;
};

TEST_F(ToolCli, OwnErrorsExitWithTwo) {
  std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--board", "no-such-board"},
      {"--board", "missing-profile.json"},
      {"--drive", "no-such-folder"},
      {"--oem", "1FF"},
      {"--oem", "x"},
      {"--keys", "\\q"},
      {"--tail", std::string(127, 'A')},
      {"--tail", " A", "B"},
      {"--power-cut-after", "0"},
      {"--board", "bare-rom", "--power-cut-after", "1"},  // a plain ROM takes no commands
  };
  for (const auto& args : cases) {
    ProcessResult r = Sim(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(r.stderrText.empty()) << args[0];
  }
  // A bad profile file is one error line that names the file and the fault.
  const std::vector<std::pair<std::string, std::string>> profiles = {
      {R"({"description": "x", "flsh": {}})", "flsh"},
      {R"({"description": "x", "bios": {"sizeCode": 1e400}})", "overflow"},
  };
  for (const auto& [text, fault] : profiles) {
    Write(dir_ / "bad.json", text);
    ProcessResult r = Sim({"--board", (dir_ / "bad.json").string()});
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_NE(r.stderrText.find("bad.json"), std::string::npos) << r.stderrText;
    EXPECT_NE(r.stderrText.find(fault), std::string::npos) << r.stderrText;
  }
}

// Each tool's --version: its name, the project's version and the commit.
TEST_F(ToolCli, VersionOfEachTool) {
  std::vector<std::pair<std::string, std::string>> tools = {
      {"promburn-sim", PROMBURN_SIM_TOOL}, {"promburn-image", PROMBURN_IMAGE_TOOL}};
#ifdef PROMBURN_DOS_TOOL
  tools.push_back({"promburn-dos", PROMBURN_DOS_TOOL});
#endif
  for (const auto& [name, path] : tools) {
    ProcessResult r = RunProcess({path, "--version"}, dir_.string(), kGuardSeconds);
    EXPECT_EQ(r.status, 0) << name << ": " << r.stderrText;
    const std::regex line(name + " " + PROMBURN_PROJECT_VERSION +
                          " \\(commit ([0-9a-f]{12}(-modified)?|unknown)\\)\n");
    EXPECT_TRUE(std::regex_match(r.stdoutText, line)) << r.stdoutText;
  }
}

// A bad command line is one line on stderr that names the tool, says what
// is wrong and, for a mistyped option, which one was meant.
TEST_F(ToolCli, ErrorsNameTheToolAndTheOptionMeant) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string says;  // the whole stderr
  };
  std::vector<Case> cases = {
      {PROMBURN_SIM_TOOL,
       {"--bord", "default"},
       "promburn-sim: unknown option --bord; did you mean --board? (see promburn-sim --help)\n"},
      {PROMBURN_SIM_TOOL,
       {"--report-jsn=r.json", "X.ROM"},
       "promburn-sim: unknown option --report-jsn; did you mean --report-json? (see promburn-sim "
       "--help)\n"},
      {PROMBURN_SIM_TOOL,
       {"--zzzzzz"},
       "promburn-sim: unknown option --zzzzzz (see promburn-sim --help)\n"},
      // A required option "missing" because it was mistyped: the typo is named.
      {PROMBURN_IMAGE_TOOL,
       {"sample", "--sise", "512K", "--out", "X.ROM"},
       "promburn-image: unknown option --sise; did you mean --size? (see promburn-image --help)\n"},
      {PROMBURN_IMAGE_TOOL,
       {"info", "nofile.rom"},
       "promburn-image: cannot read nofile.rom: No such file or directory\n"},
#ifdef PROMBURN_DOS_TOOL
      {PROMBURN_DOS_TOOL,
       {"--budjet", "5"},
       "promburn-dos: unknown option --budjet; did you mean --budget? (see promburn-dos --help)\n"},
#endif
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), c.tool);
    ProcessResult r = RunProcess(argv, dir_.string(), kGuardSeconds);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.stderrText, c.says);
  }
}

// Every end of a run but the program's own 0 and 1 says on stderr what
// happened, in one line.
TEST_F(ToolCli, MachineEndsSayWhatHappened) {
  ASSERT_EQ(Image({"sample", "--size", "256K", "--out", "NEW.ROM"}).status, 0);
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--", "NEW.ROM", "/R"}, 3},
      {{"--power-cut-after", "5", "--", "NEW.ROM"}, 9},
      {{"--cycle-budget", "100", "--", "NEW.ROM"}, 6},
  };
  for (const auto& [args, status] : cases) {
    std::vector<std::string> argv = {"--board", "piix4-sst39sf020", "--console", "c"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = Sim(argv);
    EXPECT_EQ(r.status, status) << r.stderrText;
    EXPECT_EQ(r.stderrText.rfind("promburn-sim: ", 0), 0u) << status << ": " << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
  }
}

#ifdef PROMBURN_DOS_TOOL
#endif

// The README's table of exit statuses says what sim/exit_status.h defines,
// and each runner's --help lists every status it can end with.
TEST_F(ToolCli, ExitStatusesAgreeInTheReadmeAndEachToolsHelp) {
  std::ifstream in(std::string(PROMBURN_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  std::map<int, std::string> readme;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    int status = 0;
    char meaning[400] = {};
    if (std::sscanf(line.c_str(), "| %d | %399[^|]|", &status, meaning) == 2 && status >= 2) {
      std::string m = meaning;
      while (!m.empty() && m.back() == ' ') m.pop_back();
      readme[status] = m;
    }
  }
  ASSERT_EQ(readme.size(), static_cast<size_t>(sim::kExitStatusTextCount)) << text.str();
  std::vector<std::pair<std::string, bool>> tools = {{PROMBURN_SIM_TOOL, false}};
#ifdef PROMBURN_DOS_TOOL
  tools.push_back({PROMBURN_DOS_TOOL, true});
#endif
  for (const auto& [tool, emulator] : tools) {
    ProcessResult help = RunProcess({tool, "--help"}, dir_.string(), 60);
    EXPECT_EQ(help.status, 0);
    // The help's lines wrap; compare its words.
    std::string words;
    std::istringstream helpWords(help.stdoutText);
    for (std::string w; helpWords >> w;) words += w + " ";
    for (int i = 0; i < sim::kExitStatusTextCount; ++i) {
      const sim::ExitStatusText& t = sim::kExitStatusTexts[i];
      const std::string suffix = t.emulatorOnly ? " (promburn-dos only)" : "";
      EXPECT_EQ(readme[t.status], t.meaning + suffix) << "README.md, status " << t.status;
      const bool listed =
          words.find(std::to_string(t.status) + " " + t.meaning) != std::string::npos;
      EXPECT_EQ(listed, emulator || !t.emulatorOnly) << tool << " --help, status " << t.status;
    }
  }
}

TEST_F(ToolCli, HelpAndBoardList) {
  ProcessResult help = Sim({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--board", "--boards", "--drive", "--state", "--fresh", "--keys",
                             "--oem", "--tail", "--console", "--screen", "--trace",
                             "--trace-folded", "--report", "--cycle-budget", "--power-cut-after"})
    EXPECT_NE(help.stdoutText.find(option), std::string::npos) << option;

  ProcessResult boards = Sim({"--boards"});
  EXPECT_EQ(boards.status, 0);
  EXPECT_NE(("\n" + boards.stdoutText).find("\ndefault "), std::string::npos) << boards.stdoutText;
  // The descriptions start in one column, past the longest name.
  std::istringstream lines(boards.stdoutText);
  std::set<size_t> columns;
  size_t longest = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t nameEnd = line.find(' ');
    longest = std::max(longest, nameEnd);
    columns.insert(line.find_first_not_of(' ', nameEnd));
  }
  EXPECT_GT(longest, 20u);
  EXPECT_EQ(columns.size(), 1u) << boards.stdoutText;
}

// --parts lists the catalogue, and a profile's unknown part is refused with
// the same names.
TEST_F(ToolCli, PartsListAndUnknownPart) {
  ProcessResult parts = Sim({"--parts"});
  EXPECT_EQ(parts.status, 0);
  Write(dir_ / "bad.json", R"({"flash": {"part": "sst49lf004x"}})");
  ProcessResult bad = Sim({"--board", "bad.json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.stderrText.find("flash.part: unknown part \"sst49lf004x\" (known: "),
            std::string::npos)
      << bad.stderrText;
  for (const sim::FlashPartInfo& part : sim::FlashCatalogue()) {
    EXPECT_NE(("\n" + parts.stdoutText).find("\n" + std::string(part.name) + " "),
              std::string::npos)
        << part.name;
    const std::string listed = std::string(" ") + part.name;
    EXPECT_TRUE(bad.stderrText.find(listed + ",") != std::string::npos ||
                bad.stderrText.find(listed + ")") != std::string::npos)
        << part.name;
  }
}

TEST_F(ToolCli, ConsoleBytesGoRawToStdoutWithoutConsoleOption) {
  ProcessResult r = Sim({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(DescribeTextDifference(Define("usage"), r.stdoutText), "");

  // With --console the bytes go to the file and stdout stays empty.
  r = Sim({"--console", "out.txt", "--", "NOFILE.ROM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.stdoutText, "");
  Bytes expected =
      Define("banner") + Define("fileNameLine") + "NOFILE.ROM" + Define("fileNotFound");
  EXPECT_EQ(DescribeTextDifference(expected, Read(dir_ / "out.txt")), "");
}

// On a terminal the console shows as the PC shows it: code page 437 mapped
// to UTF-8, the CR and LF left to the terminal; --console - asks for the
// raw bytes there too.
TEST_F(ToolCli, ConsoleOnATerminalIsUtf8) {
  const Bytes usage = Define("usage");
  Bytes shown;
  for (char c : usage)
    shown += static_cast<uint8_t>(c) < 0x80 ? Bytes(1, c) : sim::Cp437ToUtf8(Bytes(1, c));
  ASSERT_NE(shown, usage);  // the usage text has its rules
  EXPECT_EQ(DescribeTextDifference(shown, InTerminal({"--tail", " /?"})), "");
  EXPECT_EQ(DescribeTextDifference(usage, InTerminal({"--console", "-", "--tail", " /?"})), "");
}

TEST_F(ToolCli, ArgsAreJoinedIntoTheTail) {
  // " NOFILE.ROM /c": the lower-case letter is a command, so the name is read.
  ProcessResult a = Sim({"--console", "a", "NOFILE.ROM", "/c"});
  ProcessResult b = Sim({"--console", "b", "--tail", " NOFILE.ROM /c"});
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(Read(dir_ / "a"), Read(dir_ / "b"));
  EXPECT_NE(Read(dir_ / "a").find(Define("fileNameLine") + "NOFILE.ROM"), std::string::npos);
  // Without the leading blank the first character is skipped (OEM FFh)...
  ProcessResult c = Sim({"--console", "c", "--tail", "XNOFILE.ROM"});
  EXPECT_NE(Read(dir_ / "c").find(Define("fileNameLine") + "NOFILE.ROM"), std::string::npos);
  // ...and with another OEM number it is not.
  ProcessResult d = Sim({"--console", "d", "--oem", "0", "--tail", "XNOFILE.ROM"});
  EXPECT_NE(Read(dir_ / "d").find(Define("fileNameLine") + "XNOFILE.ROM"), std::string::npos);
}

TEST_F(ToolCli, ScreenIsRenderedAsUtf8) {
  ProcessResult r = Sim({"--console", "c", "--screen", "-", "--tail", " /?"});
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.stdoutText);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 4u) << r.stdoutText;
  EXPECT_EQ(rows[0], "");  // the usage text starts with LF CR
  EXPECT_EQ(rows[1], "               VOR FLASH Programming Utility For DOS     Ver.7.00.15");
  std::string rule;
  for (int i = 0; i < 79; ++i) rule += "\u2500";
  EXPECT_EQ(rows[3], rule);
}

TEST_F(ToolCli, StateIsKeptBetweenRunsUnlessFresh) {
  ASSERT_EQ(Sim({"--console", "c", "--state", "st", "--tail", " /?"}).status, 1);
  Bytes flash = Read(dir_ / "st" / kStateFlashFile);
  Bytes initial;
  std::string error;
  ASSERT_TRUE(InitialFlash("default", &initial, &error)) << error;
  ASSERT_FALSE(initial.empty());
  EXPECT_EQ(DescribeBinaryDifference(initial, flash), "");

  // A board whose flash was changed keeps that flash across a run...
  Bytes changed = flash;
  for (size_t i = 0; i < changed.size(); i += 4096) changed[i] = static_cast<char>(~changed[i]);
  Write(dir_ / "st" / kStateFlashFile, changed);
  ASSERT_EQ(Sim({"--console", "c", "--state", "st", "--tail", " /?"}).status, 1);
  EXPECT_EQ(DescribeBinaryDifference(changed, Read(dir_ / "st" / kStateFlashFile)), "");
  // ...until --fresh starts it from the profile again.
  ASSERT_EQ(Sim({"--console", "c", "--state", "st", "--fresh", "--tail", " /?"}).status, 1);
  EXPECT_EQ(DescribeBinaryDifference(initial, Read(dir_ / "st" / kStateFlashFile)), "");

  // A state remembers its board: another board is refused, and the state
  // stays as it was, until --fresh starts it anew on that board.
  const Bytes kept = Read(dir_ / "st" / kStateFlashFile);
  ProcessResult other =
      Sim({"--board", "piix4-am29f040b", "--console", "c", "--state", "st", "--tail", " /?"});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.stderrText,
            "promburn-sim: the state folder st holds the board default, not piix4-am29f040b "
            "(--fresh starts it anew on this board)\n");
  EXPECT_EQ(Read(dir_ / "st" / kStateFlashFile), kept);
  EXPECT_EQ(Sim({"--board", "piix4-am29f040b", "--console", "c", "--state", "st", "--fresh",
                 "--tail", " /?"})
                .status,
            1);
  EXPECT_EQ(Sim({"--console", "c", "--state", "st", "--tail", " /?"}).status, 2);
  ASSERT_EQ(Sim({"--console", "c", "--state", "st", "--fresh", "--tail", " /?"}).status, 1);

  // A state that does not fit the board is the tool's error, and stays as it was.
  Write(dir_ / "st" / kStateFlashFile, Bytes(4096, 'x'));
  ProcessResult r = Sim({"--console", "c", "--state", "st", "--tail", " /?"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.stderrText.empty());
  EXPECT_EQ(Read(dir_ / "st" / kStateFlashFile), Bytes(4096, 'x'));
}

TEST_F(ToolCli, TraceAndReport) {
  Write(dir_ / "BIOS.ROM", Bytes(0x80000, '\xff'));
  // On the bare board the run ends at the chipset step, with a short trace
  // (a full flash traces some hundred megabytes).
  ProcessResult r =
      Sim({"--board", "bare-rom", "--console", "c", "--trace", "t", "--report", "--", "BIOS.ROM"});
  // The run reads the running BIOS's size code and type byte.
  EXPECT_EQ(CheckLines(Read(dir_ / "t"), {"r8 000ff479 33", "r8 000ff409 30"}, {}), "");
  EXPECT_NE(r.stderrText.find("simulated time"), std::string::npos) << r.stderrText;
}

// --trace-digest: the XXH3 128-bit digest and the length of the bytes that
// --trace writes for the same run, folded or not; never both options.
TEST_F(ToolCli, TraceDigestIsThatOfTheTrace) {
  Write(dir_ / "BIOS.ROM", Bytes(0x80000, '\xff'));
  for (const bool folded : {false, true}) {
    std::vector<std::string> common = {"--board", "bare-rom", "--console", "c",
                                       "--fresh", "--state",  "s"};
    if (folded) common.push_back("--trace-folded");
    std::vector<std::string> traced = common, hashed = common;
    traced.insert(traced.end(), {"--trace", "t", "--", "BIOS.ROM"});
    hashed.insert(hashed.end(), {"--trace-digest", "d", "--", "BIOS.ROM"});
    const ProcessResult a = Sim(traced);
    const ProcessResult b = Sim(hashed);
    EXPECT_EQ(a.status, b.status) << b.stderrText;
    const Bytes trace = Read(dir_ / "t");
    ASSERT_FALSE(trace.empty());
    const XXH128_hash_t h = XXH3_128bits(trace.data(), trace.size());
    char expected[64];
    std::snprintf(expected, sizeof expected, "%016llx%016llx %zu\n",
                  static_cast<unsigned long long>(h.high64),
                  static_cast<unsigned long long>(h.low64), trace.size());
    EXPECT_EQ(Read(dir_ / "d"), expected) << (folded ? "folded" : "unfolded");
  }
  const ProcessResult both = Sim({"--board", "bare-rom", "--trace", "t", "--trace-digest", "d"});
  EXPECT_EQ(both.status, sim::kExitToolError);
  EXPECT_NE(both.stderrText.find("excludes"), std::string::npos) << both.stderrText;
}

// --report's lines and --report-json's counters: the same counters in the
// same order with the same numbers, each label explained in --help.
// Returns the JSON.
nlohmann::ordered_json CheckReport(const std::string& name, const std::string& tool,
                                   const ProcessResult& r, const std::string& dir) {
  std::ifstream in(std::filesystem::path(dir) / "report.json");
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(in, nullptr, false);
  EXPECT_TRUE(j.is_object()) << name << ": report.json";
  if (!j.is_object()) return j;
  EXPECT_EQ(j["status"], r.status);
  EXPECT_EQ(j["version"].get<std::string>().rfind(name + " ", 0), 0u) << j["version"];
  const ProcessResult help = RunProcess({tool, "--help"}, dir, kGuardSeconds);
  std::vector<std::string> lines;
  std::istringstream text(r.stderrText);
  for (std::string line; std::getline(text, line);)
    if (line.rfind(name + ": ", 0) != 0) lines.push_back(line);  // not the tool's error line
  const nlohmann::ordered_json& counters = j["counters"];
  EXPECT_EQ(lines.size(), counters.size()) << r.stderrText;
  if (lines.size() != counters.size()) return j;
  size_t i = 0;
  for (const auto& [key, json] : counters.items()) {
    const std::string& line = lines[i++];
    const size_t colon = line.find(':');
    EXPECT_NE(colon, std::string::npos) << line;
    if (colon == std::string::npos) continue;
    const std::string label = line.substr(0, colon);
    EXPECT_NE(help.stdoutText.find("\n  " + label + "  "), std::string::npos)
        << label << " is not explained in " << name << " --help";
    // The line's number, commas dropped; times (keys in ns) are shown in ms.
    std::string number = line.substr(colon + 1);
    number.erase(std::remove(number.begin(), number.end(), ','), number.end());
    double value = json.get<double>();
    if (key.size() > 2 && key.compare(key.size() - 2, 2, "Ns") == 0) value /= 1e6;
    EXPECT_NEAR(std::stod(number), value, 0.05) << line << " / " << key;
  }
  return j;
}

TEST_F(ToolCli, ReportLinesJsonAndHelpAgree) {
  ASSERT_EQ(Image({"sample", "--size", "512K", "--out", "NEW.ROM"}).status, 0);
  // Through the firmware service every byte is programmed, by the service:
  // the program's own bus made port cycles only.
  ProcessResult r = Sim({"--board", "ich2-sst49lf004a-ktx", "--keys", "\\r", "--console", "c",
                         "--report", "--report-json", "report.json", "NEW.ROM"});
  EXPECT_EQ(r.status, 0) << r.stderrText;
  nlohmann::ordered_json j = CheckReport("promburn-sim", PROMBURN_SIM_TOOL, r, dir_.string());
  EXPECT_EQ(j["error"], nullptr);
  EXPECT_EQ(j["counters"]["programCommands"], 0x80000);
  EXPECT_EQ(j["counters"]["flashCycles"], 0);
  EXPECT_EQ(j["counters"]["busCycles"], j["counters"]["portCycles"]);
#ifdef PROMBURN_DOS_TOOL
  // The emulator's own counters, on a direct flash that the power cut ends
  // early (the error is in the JSON too).
  ASSERT_EQ(Image({"sample", "--size", "256K", "--out", "NEW.ROM"}).status, 0);
  r = RunProcess({PROMBURN_DOS_TOOL, "--board", "piix4-sst39sf020", "--power-cut-after", "3000",
                  "--console", "c", "--report", "--report-json", "report.json", "NEW.ROM"},
                 dir_.string(), kGuardSeconds);
  EXPECT_EQ(r.status, 9) << r.stderrText;
  j = CheckReport("promburn-dos", PROMBURN_DOS_TOOL, r, dir_.string());
  EXPECT_NE(j["error"].get<std::string>().find("the power failed"), std::string::npos);
  for (const char* key :
       {"guestInstructions", "togglePolls", "instructionsPerPoll", "instructionsPerByte"})
    EXPECT_TRUE(j["counters"].contains(key)) << key;
#endif
}

TEST_F(ToolCli, CycleBudgetStopsTheRun) {
  ASSERT_EQ(Image({"sample", "--size", "512K", "--out", "BIOS.ROM"}).status, 0);
  ProcessResult r =
      Sim({"--console", "c", "--state", "st", "--cycle-budget", "5000", "--", "BIOS.ROM"});
  EXPECT_EQ(r.status, 6) << r.stderrText;
  EXPECT_NE(r.stderrText.find("budget of 5000 bus cycles"), std::string::npos) << r.stderrText;
  // Without a budget the same run programs the flash.
  r = Sim({"--console", "c", "--state", "st", "--fresh", "--cycle-budget", "0", "--", "BIOS.ROM"});
  EXPECT_EQ(r.status, 0) << r.stderrText;
}

TEST_F(ToolCli, ImageSampleAndInfo) {
  ProcessResult r = Image(
      {"sample", "--size", "256K", "--out", "A.ROM", "--size-code", "2", "--type-byte", "0x38"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  Bytes a = Read(dir_ / "A.ROM");
  ASSERT_EQ(a.size(), 0x40000u);
  EXPECT_EQ(a[0x30000 + sim::kSizeCodeOffset], '2');
  EXPECT_EQ(a[0x30000 + sim::kTypeByteOffset], '8');

  // Records put into the top bank are found where the program looks.
  Bytes top = a;
  auto put = [&](size_t bankOffset, const Bytes& bytes) {
    top.replace(0x30000 + bankOffset, bytes.size(), bytes);
  };
  put(0x1000, Bytes("$BCS\x78\x56\x34\x12", 8));
  put(0x2001, "$MA\x08\x01\x02\x03\x04");  // odd offset: not a record
  put(0x2102, Bytes("$MA\x0a\x00\x11\x22\x33\x44\x55", 10));
  put(0x3000, Bytes("_TG_\x44\x33\x22\x11\x00"
                    "123",
                    12));
  Write(dir_ / "B.ROM", top);
  r = Image({"info", "B.ROM"});
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_NE(r.stdoutText.find("Size       : 262144 bytes (00040000H)"), std::string::npos)
      << r.stdoutText;
  EXPECT_NE(r.stdoutText.find("Size code  : '2' (32h)"), std::string::npos) << r.stdoutText;
  EXPECT_NE(r.stdoutText.find("Type byte  : '8' (38h)"), std::string::npos) << r.stdoutText;
  EXPECT_NE(
      r.stdoutText.find("bank offset 1000h (file 00031000h): checksum field at 1004h = 12345678h"),
      std::string::npos)
      << r.stdoutText;
  EXPECT_NE(
      r.stdoutText.find("bank offset 2102h (file 00032102h): length 10, code 00 11 22 33 44 55"),
      std::string::npos)
      << r.stdoutText;
  EXPECT_NE(r.stdoutText.find("version id 11223344h, release \"123\""), std::string::npos)
      << r.stdoutText;

  // Without "$BCS" the checksum field is the word at FF50h.
  r = Image({"info", "A.ROM"});
  EXPECT_NE(r.stdoutText.find("none; checksum field at FF50h"), std::string::npos) << r.stdoutText;

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"sample", "--size", "100K", "--out", "X"},
           {"sample", "--size", "512K", "--out", "X", "--size-code", "33"},
           {"info", "NO.ROM"},
           {}}) {
    EXPECT_EQ(Image(bad).status, 2)
        << (bad.empty() ? "(none)" : bad[0] + " " + (bad.size() > 2 ? bad[2] : ""));
  }
}

}  // namespace
}  // namespace scenario
