// The host tools' own command lines: promburn-sim's options, exit statuses
// and outputs, promburn-image's sample and info.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/bios_image.h"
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

#ifdef PROMBURN_DOS_TOOL
TEST_F(ToolCli, DosHelpNamesEachExitStatus) {
  ProcessResult r = RunProcess({PROMBURN_DOS_TOOL, "--help"}, dir_.string(), 60);
  EXPECT_EQ(r.status, 0);
  // The statuses the emulator and the machine stop with.
  for (const char* status : {"4 a forbidden access", "5 a wait that cannot end",
                             "6 a run past the bus-cycle budget", "7 past the instruction budget",
                             "8 a CPU fault", "9 a power cut", "10 when DOS ended the program"})
    EXPECT_NE(r.stdoutText.find(status), std::string::npos) << status << "\n" << r.stdoutText;
}
#endif

TEST_F(ToolCli, HelpAndBoardList) {
  ProcessResult help = Sim({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--board", "--boards", "--drive", "--state", "--fresh", "--keys",
                             "--oem", "--tail", "--console", "--screen", "--trace",
                             "--trace-folded", "--report", "--cycle-budget", "--power-cut-after"})
    EXPECT_NE(help.stdoutText.find(option), std::string::npos) << option;
  EXPECT_NE(help.stdoutText.find("9 when --power-cut-after cut the power"), std::string::npos);
  ProcessResult boards = Sim({"--boards"});
  EXPECT_EQ(boards.status, 0);
  EXPECT_NE(("\n" + boards.stdoutText).find("\ndefault "), std::string::npos) << boards.stdoutText;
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
