// Runs the end-to-end scenarios (tests/scenarios/*.json) against the host
// tools as child processes: one test per scenario and tool, and, when the
// emulated DOS build exists, one more test per scenario that runs both tools
// and fails on any difference between them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "sim/bios_image.h"
#include "tests/scenarios/process.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/scenario_setup.h"
#include "tools/common/escapes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scenario {
namespace {

const char kSourceDir[] = PROMBURN_SOURCE_DIR;

struct Tool {
  std::string label;
  std::string path;
};

std::vector<Tool> Tools() {
  std::vector<Tool> tools = {{"sim", PROMBURN_SIM_TOOL}};
#ifdef PROMBURN_DOS_TOOL
  tools.push_back({"dos", PROMBURN_DOS_TOOL});
#endif
  return tools;
}

Bytes ReadFile(const fs::path& path, bool* found = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, Bytes> DriveFiles(const fs::path& drive) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(drive))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

// What one run of a tool left behind.
struct Outcome {
  ProcessResult process;
  Bytes console;
  std::string screen;
  std::string tracePath;  // empty when not traced

  Bytes flash;
  bool flashFound = false;
  std::map<std::string, Bytes> filesBefore;
  std::map<std::string, Bytes> filesAfter;
  Bytes flashBefore;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "promburn-scenario-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (getenv("PROMBURN_KEEP_SCENARIO_DIRS")) {
      std::printf("scenario folder kept: %s\n", path_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A byte string as an option value that the tool decodes back to the same
// bytes; a leading '-' is escaped so that it cannot read as an option.
std::string OptionValue(const Bytes& bytes) {
  std::string text = tools::EscapeBytes(bytes);
  if (!text.empty() && text[0] == '-') text = "\\x2d" + text.substr(1);
  return text;
}

// One tool's side of a scenario: its folders and the board state that the
// scenario's runs share, run one at a time.
class Session {
 public:
  Session(const Scenario& sc, const Tool& tool, bool traceAll, const TempDir& dir)
      : sc_(sc), tool_(tool), traceAll_(traceAll), dir_(dir) {}

  // Returns false (with a test failure recorded) when the scenario cannot be
  // set up.
  bool prepare() {
    if (dir_.path().empty()) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return false;
    }
    drive_ = dir_.path() / "drive";
    state_ = dir_.path() / "state";
    out_ = dir_.path() / "out";
    fs::create_directories(drive_);
    fs::create_directories(state_);
    fs::create_directories(out_);
    std::string error;
    if (!BoardArgument(sc_.board, kSourceDir, dir_.path().string(), &board_, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    if (!InitialFlash(board_, &flashBefore_, &error)) {
      ADD_FAILURE() << "board " << board_ << ": " << error;
      return false;
    }
    return true;
  }

  // Runs the scenario's run `index` (from 0). Returns false (with a test
  // failure recorded) when it could not be run at all.
  bool run(size_t index, Outcome* o) {
    const Run& run = sc_.runs[index];
    std::string error;
    for (const FileSpec& f : run.files) {
      Bytes bytes;
      if (!MakeFileContents(f, kSourceDir, &bytes, &error)) {
        ADD_FAILURE() << "file " << f.name << ": " << error;
        return false;
      }
      WriteFile(drive_ / f.name, bytes);
    }
    o->filesBefore = DriveFiles(drive_);
    o->flashBefore = flashBefore_;
    std::string n = std::to_string(index + 1);
    fs::path console = out_ / (n + ".console");
    fs::path screen = out_ / (n + ".screen");
    fs::path trace = out_ / (n + ".trace");
    std::vector<std::string> argv = {tool_.path,
                                     "--board", board_,
                                     "--drive", drive_.string(),
                                     "--state", state_.string(),
                                     "--tail", OptionValue(run.tail),
                                     "--keys", OptionValue(run.keys),
                                     "--oem", run.oem,
                                     "--console", console.string(),
                                     "--screen", screen.string()};
    const bool traced = traceAll_ || run.wantsTrace;
    if (traced) {
      argv.push_back("--trace");
      argv.push_back(trace.string());
    }
    o->process = RunProcess(argv, dir_.path().string(), sc_.timeoutSeconds);
    if (!o->process.started) {
      ADD_FAILURE() << "cannot start " << tool_.path;
      return false;
    }
    o->console = ReadFile(console);
    o->screen = ReadFile(screen);
    if (traced) o->tracePath = trace.string();
    o->flash = ReadFile(state_ / kStateFlashFile, &o->flashFound);
    o->filesAfter = DriveFiles(drive_);
    if (o->flashFound) flashBefore_ = o->flash;
    return true;
  }

 private:
  const Scenario& sc_;
  const Tool& tool_;
  bool traceAll_;
  const TempDir& dir_;
  fs::path drive_, state_, out_;
  std::string board_;
  Bytes flashBefore_;
};

// Drops a run's trace file once it has been checked: a full flash traces
// hundreds of megabytes. Kept folders keep their traces.
void DropTrace(Outcome* o) {
  if (o->tracePath.empty() || getenv("PROMBURN_KEEP_SCENARIO_DIRS")) return;
  std::error_code ec;
  fs::remove(o->tracePath, ec);
  o->tracePath.clear();
}

std::string RunLabel(const Scenario& sc, size_t i) {
  return sc.runs.size() > 1 ? "run " + std::to_string(i + 1) + ": " : "";
}

void CheckExpectations(const Scenario& sc, size_t i, const Outcome& o) {
  {
    const Run& run = sc.runs[i];
    std::string label = RunLabel(sc, i);
    std::string context = "\n  stderr: " + o.process.stderrText;
    ASSERT_FALSE(o.process.timedOut) << label << "the tool ran past " << sc.timeoutSeconds << " s" << context;
    ASSERT_EQ(o.process.signal, 0) << label << "the tool died of signal " << o.process.signal << context;
    if (run.exitStatus) EXPECT_EQ(o.process.status, *run.exitStatus) << label << "exit status" << context;
    if (run.console) {
      std::string d = DescribeTextDifference(*run.console, o.console);
      EXPECT_TRUE(d.empty()) << label << "console: " << d;
    }
    for (const Bytes& prefix : run.consoleStartsWith) {
      Bytes head = o.console.substr(0, prefix.size());
      std::string d = DescribeTextDifference(prefix, head);
      EXPECT_TRUE(d.empty()) << label << "console start: " << d;
    }
    for (const Bytes& part : run.consoleContains)
      EXPECT_NE(o.console.find(part), Bytes::npos)
          << label << "console lacks \"" << tools::EscapeBytes(part) << "\"; console: \""
          << tools::EscapeBytes(o.console) << "\"";
    for (const Bytes& part : run.consoleExcludes)
      EXPECT_EQ(o.console.find(part), Bytes::npos)
          << label << "console holds \"" << tools::EscapeBytes(part) << "\"";
    if (run.screen) {
      std::vector<std::string> lines;
      std::istringstream s(o.screen);
      for (std::string line; std::getline(s, line);) lines.push_back(line);
      for (size_t k = 0; k < run.screen->size(); ++k) {
        std::string got = k < lines.size() ? lines[k] : "";
        EXPECT_EQ(got, (*run.screen)[k]) << label << "screen line " << k + 1;
      }
    }
    if (run.flash) {
      ASSERT_TRUE(o.flashFound) << label << "the tool left no flash in the state folder";
      const FlashExpect& f = *run.flash;
      if (f.unchanged) {
        std::string d = DescribeBinaryDifference(o.flashBefore, o.flash);
        EXPECT_TRUE(d.empty()) << label << "flash changed: " << d;
      }
      if (f.equalsFile) {
        auto it = o.filesBefore.find(*f.equalsFile);
        ASSERT_NE(it, o.filesBefore.end()) << label << "no drive file " << *f.equalsFile;
        std::string d = DescribeBinaryDifference(it->second, o.flash);
        EXPECT_TRUE(d.empty()) << label << "flash vs " << *f.equalsFile << ": " << d;
      }
      for (const FlashRange& r : f.ranges) {
        std::string where = label + "flash range " + std::to_string(r.from) + "+" + std::to_string(r.length);
        ASSERT_LE(r.from + r.length, o.flash.size()) << where << " lies past the flash";
        Bytes got = o.flash.substr(r.from, r.length);
        Bytes want;
        if (r.blank) want.assign(r.length, '\xff');
        if (r.unchanged) want = o.flashBefore.substr(r.from, r.length);
        if (r.equalsFile) {
          auto it = o.filesBefore.find(*r.equalsFile);
          ASSERT_NE(it, o.filesBefore.end()) << where << ": no drive file " << *r.equalsFile;
          ASSERT_LE(r.fileOffset + r.length, it->second.size()) << where << ": past the file's end";
          want = it->second.substr(r.fileOffset, r.length);
        }
        std::string d = DescribeBinaryDifference(want, got);
        EXPECT_TRUE(d.empty()) << where << ": " << d;
      }
    }
    for (const DriveFileExpect& e : run.driveFiles) {
      auto after = o.filesAfter.find(e.file);
      std::string where = label + "drive file " + e.file;
      if (e.absent) {
        EXPECT_EQ(after, o.filesAfter.end()) << where << " exists";
        continue;
      }
      ASSERT_NE(after, o.filesAfter.end()) << where << " is missing";
      if (e.size) EXPECT_EQ(after->second.size(), *e.size) << where << " size";
      if (e.equalsFlash) {
        ASSERT_TRUE(o.flashFound) << label << "the tool left no flash in the state folder";
        std::string d = DescribeBinaryDifference(o.flash, after->second);
        EXPECT_TRUE(d.empty()) << where << " vs flash: " << d;
      }
      if (e.unchanged || e.equalsFile) {
        std::string other = e.equalsFile ? *e.equalsFile : e.file;
        auto before = o.filesBefore.find(other);
        ASSERT_NE(before, o.filesBefore.end()) << where << ": no drive file " << other << " before the run";
        std::string d = DescribeBinaryDifference(before->second, after->second);
        EXPECT_TRUE(d.empty()) << where << " vs " << other << " before the run: " << d;
      }
    }
    if (run.wantsTrace) {
      std::string d = CheckFileLines(o.tracePath, run.traceInOrder, run.traceAbsent);
      EXPECT_TRUE(d.empty()) << label << "trace: " << d;
    }
  }
}

// The two builds must leave the same results behind.
void CompareOutcomes(const Scenario& sc, size_t i, const Outcome& a, const Outcome& b) {
  {
    std::string label = RunLabel(sc, i) + "sim vs dos: ";
    EXPECT_EQ(a.process.status, b.process.status)
        << label << "exit status\n  sim stderr: " << a.process.stderrText
        << "\n  dos stderr: " << b.process.stderrText;
    std::string d = DescribeTextDifference(a.console, b.console);
    EXPECT_TRUE(d.empty()) << label << "console: " << d;
    d = DescribeTextDifference(a.screen, b.screen);
    EXPECT_TRUE(d.empty()) << label << "screen: " << d;
    EXPECT_EQ(a.flashFound, b.flashFound) << label << "flash in the state folder";
    d = DescribeBinaryDifference(a.flash, b.flash);
    EXPECT_TRUE(d.empty()) << label << "flash: " << d;
    d = CompareFileLines(a.tracePath, b.tracePath);
    EXPECT_TRUE(d.empty()) << label << "trace: " << d;
    EXPECT_EQ(a.filesAfter.size(), b.filesAfter.size()) << label << "number of drive files";
    for (const auto& [name, bytes] : a.filesAfter) {
      auto it = b.filesAfter.find(name);
      if (it == b.filesAfter.end()) {
        ADD_FAILURE() << label << "drive file " << name << " only on sim";
        continue;
      }
      d = DescribeBinaryDifference(bytes, it->second);
      EXPECT_TRUE(d.empty()) << label << "drive file " << name << ": " << d;
    }
  }
}

class ToolTest : public testing::Test {
 public:
  ToolTest(Scenario sc, Tool tool) : sc_(std::move(sc)), tool_(std::move(tool)) {}
  void TestBody() override {
    TempDir dir;
    Session session(sc_, tool_, false, dir);
    if (!session.prepare()) return;
    for (size_t i = 0; i < sc_.runs.size(); ++i) {
      Outcome o;
      if (!session.run(i, &o)) return;
      CheckExpectations(sc_, i, o);
      DropTrace(&o);
      if (HasFatalFailure()) return;
    }
  }

 private:
  Scenario sc_;
  Tool tool_;
};

class AgreeTest : public testing::Test {
 public:
  AgreeTest(Scenario sc, Tool a, Tool b) : sc_(std::move(sc)), a_(std::move(a)), b_(std::move(b)) {}
  void TestBody() override {
    // The two builds take each run in turn, so that only one run's traces
    // are on disk at a time.
    TempDir dirA, dirB;
    Session sa(sc_, a_, true, dirA), sb(sc_, b_, true, dirB);
    if (!sa.prepare() || !sb.prepare()) return;
    for (size_t i = 0; i < sc_.runs.size(); ++i) {
      Outcome oa, ob;
      if (!sa.run(i, &oa) || !sb.run(i, &ob)) return;
      CompareOutcomes(sc_, i, oa, ob);
      DropTrace(&oa);
      DropTrace(&ob);
      if (HasFatalFailure()) return;
    }
  }

 private:
  Scenario sc_;
  Tool a_, b_;
};

class LoadFailure : public testing::Test {
 public:
  explicit LoadFailure(std::string error) : error_(std::move(error)) {}
  void TestBody() override { FAIL() << error_; }

 private:
  std::string error_;
};

void RegisterAll() {
  std::string error;
  std::vector<Scenario> all;
  if (!LoadScenarios(kSourceDir, &all, &error)) {
    testing::RegisterTest("ScenarioData", "load", nullptr, nullptr, __FILE__, __LINE__,
                          [error]() -> testing::Test* { return new LoadFailure(error); });
    return;
  }
  std::vector<Tool> tools = Tools();
  for (const Scenario& sc : all) {
    for (const Tool& tool : tools) {
      testing::RegisterTest(sc.group.c_str(), (sc.name + "/" + tool.label).c_str(), nullptr, nullptr, __FILE__,
                            __LINE__, [sc, tool]() -> testing::Test* { return new ToolTest(sc, tool); });
    }
    if (tools.size() > 1) {
      testing::RegisterTest(sc.group.c_str(), (sc.name + "/agree").c_str(), nullptr, nullptr, __FILE__,
                            __LINE__,
                            [sc, tools]() -> testing::Test* { return new AgreeTest(sc, tools[0], tools[1]); });
    }
  }
}

}  // namespace
}  // namespace scenario

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  scenario::RegisterAll();
  return RUN_ALL_TESTS();
}
