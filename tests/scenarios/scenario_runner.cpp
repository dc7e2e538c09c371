// Runs the end-to-end scenarios (tests/scenarios/*.json) against the host
// tools as child processes: one test per scenario. Each run of a scenario
// starts promburn-sim and, when it is built, promburn-dos side by side,
// checks each tool's results against the scenario's expectations, and then
// the two against each other: exit status, console bytes, screen, flash,
// drive files and the bus trace. The tools hand over their traces' digests
// (--trace-digest); a run whose two digests differ, or that checks its
// trace's lines, has its traces streamed through pipes into the runner,
// which compares them as they come and keeps only a few lines around the
// first difference.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/common/temp_dir.h"
#include "tests/scenarios/process.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/scenario_setup.h"
#include "tests/scenarios/trace_stream.h"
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

// Every entry below a scenario's folder, relative to it, but for what lies
// in the tools' drive folders (TOOL/drive): the program may make files
// only there.
std::set<std::string> EntriesOutsideDrives(const fs::path& root) {
  std::set<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), root, ec);
    if (it.depth() == 1 && it->path().filename() == "drive") {
      it.disable_recursion_pending();
      continue;
    }
    entries.insert(relative.string());
  }
  return entries;
}

// What one run of a tool left behind.
struct Outcome {
  ProcessResult process;
  Bytes console;
  std::string screen;
  Bytes flash;
  bool flashFound = false;
  std::map<std::string, Bytes> filesBefore;
  std::map<std::string, Bytes> filesAfter;
  Bytes flashBefore;
  std::string traceDigest;  // with --trace-digest: its line ("" when none came)
};

// How a run's trace reaches the runner: not at all, streamed through a
// pipe (to check its lines, or to show where two traces part), or as the
// tool's digest of it (--trace-digest), which two runs share when their
// traces are the same and, but for a chance of one in 2^128, only then.
enum class TraceMode { kNone, kStream, kDigest };

// A byte string as an option value that the tool decodes back to the same
// bytes; a leading '-' is escaped so that it cannot read as an option.
std::string OptionValue(const Bytes& bytes) {
  std::string text = tools::EscapeBytes(bytes);
  if (!text.empty() && text[0] == '-') text = "\\x2d" + text.substr(1);
  return text;
}

// One tool's side of a scenario: its folders (drive, state, out) below the
// scenario's, and the board state that the scenario's runs share.
class Session {
 public:
  Session(const Tool& tool, const fs::path& dir, const std::string& board,
          const Bytes& initialFlash)
      : tool_(tool),
        drive_(dir / "drive"),
        state_(dir / "state"),
        out_(dir / "out"),
        board_(board),
        flashBefore_(initialFlash) {
    fs::create_directories(drive_);
    fs::create_directories(state_);
    fs::create_directories(out_);
  }
  const Tool& tool() const { return tool_; }

  // Puts the run's new drive files in place and returns how to start the
  // tool for it.
  ChildSpec begin(const Scenario& sc, size_t index, const std::map<std::string, Bytes>& files,
                  TraceMode trace, Outcome* o) {
    const Run& run = sc.runs[index];
    for (const auto& [name, bytes] : files) WriteFile(drive_ / name, bytes);
    o->filesBefore = DriveFiles(drive_);
    o->flashBefore = flashBefore_;
    const std::string n = std::to_string(index + 1);
    console_ = out_ / (n + ".console");
    screen_ = out_ / (n + ".screen");
    digest_ = trace == TraceMode::kDigest ? out_ / (n + ".digest") : fs::path();
    ChildSpec spec;
    // clang-format off
    spec.argv = {tool_.path,
                 "--board", board_,
                 "--drive", drive_.string(),
                 "--state", state_.string(),
                 "--tail", OptionValue(run.tail),
                 "--keys", OptionValue(run.keys),
                 "--oem", run.oem,
                 "--console", console_.string(),
                 "--screen", screen_.string()};
    // clang-format on
    if (run.powerCutAfter) {
      spec.argv.push_back("--power-cut-after");
      spec.argv.push_back(std::to_string(*run.powerCutAfter));
    }
    if (sc.cycleBudget) {
      spec.argv.push_back("--cycle-budget");
      spec.argv.push_back(std::to_string(*sc.cycleBudget));
    }
    if (tool_.label == "dos") {
      spec.argv.insert(spec.argv.end(), sc.dosOptions.begin(), sc.dosOptions.end());
    }
    if (trace == TraceMode::kStream) {
      spec.argv.push_back("--trace");
      spec.argv.push_back(kTracePipeName);
    } else if (trace == TraceMode::kDigest) {
      spec.argv.push_back("--trace-digest");
      spec.argv.push_back(digest_.string());
    }
    if (trace != TraceMode::kNone) spec.argv.push_back("--trace-folded");
    spec.cwd = out_.string();
    spec.tracePipe = trace == TraceMode::kStream;
    return spec;
  }

  // Collects what the run left behind.
  void finish(const ProcessResult& process, Outcome* o) {
    o->process = process;
    o->console = ReadFile(console_);
    o->screen = ReadFile(screen_);
    o->flash = ReadFile(state_ / kStateFlashFile, &o->flashFound);
    o->filesAfter = DriveFiles(drive_);
    if (!digest_.empty()) o->traceDigest = ReadFile(digest_);
    if (o->flashFound) flashBefore_ = o->flash;
  }

 private:
  Tool tool_;
  fs::path drive_, state_, out_, console_, screen_, digest_;
  std::string board_;
  Bytes flashBefore_;
};

std::string RunLabel(const Scenario& sc, size_t i) {
  return sc.runs.size() > 1 ? "run " + std::to_string(i + 1) + ": " : "";
}

// Checks one tool's results of run i; every message names the tool.
void CheckExpectations(const Scenario& sc, size_t i, const std::string& tool, const Outcome& o,
                       const std::string& traceProblems) {
  const Run& run = sc.runs[i];
  std::string label = tool + ": " + RunLabel(sc, i);
  std::string context = "\n  " + tool + " stderr: " + o.process.stderrText;
  ASSERT_TRUE(o.process.started) << label << "the tool could not be started";
  if (o.process.timedOut && o.process.heldBack) {
    // Its trace was far ahead of the other tool's: it was waiting.
    ADD_FAILURE() << label << "stopped at the time-out while it waited for the other tool's trace";
    return;
  }
  ASSERT_FALSE(o.process.timedOut)
      << label << "timed out after " << sc.timeoutSeconds
      << " s (a last-resort guard; the tools bound a run by its budgets)" << context;
  ASSERT_EQ(o.process.signal, 0) << label << "the tool died of signal " << o.process.signal
                                 << context;
  if (run.exitStatus) {
    EXPECT_EQ(o.process.status, *run.exitStatus) << label << "exit status" << context;
  }
  if (run.console) {
    std::string d = DescribeTextDifference(*run.console, o.console);
    EXPECT_TRUE(d.empty()) << label << "console: " << d;
  }
  for (const Bytes& prefix : run.consoleStartsWith) {
    Bytes head = o.console.substr(0, prefix.size());
    std::string d = DescribeTextDifference(prefix, head);
    EXPECT_TRUE(d.empty()) << label << "console start: " << d;
  }
  for (const Bytes& suffix : run.consoleEndsWith) {
    Bytes tail =
        o.console.substr(o.console.size() > suffix.size() ? o.console.size() - suffix.size() : 0);
    std::string d = DescribeTextDifference(suffix, tail);
    EXPECT_TRUE(d.empty()) << label << "console end: " << d;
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
      std::string where =
          label + "flash range " + std::to_string(r.from) + "+" + std::to_string(r.length);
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
    if (e.size) {
      EXPECT_EQ(after->second.size(), *e.size) << where << " size";
    }
    if (e.equalsFlash) {
      ASSERT_TRUE(o.flashFound) << label << "the tool left no flash in the state folder";
      std::string d = DescribeBinaryDifference(o.flash, after->second);
      EXPECT_TRUE(d.empty()) << where << " vs flash: " << d;
    }
    if (e.unchanged || e.equalsFile) {
      std::string other = e.equalsFile ? *e.equalsFile : e.file;
      auto before = o.filesBefore.find(other);
      ASSERT_NE(before, o.filesBefore.end())
          << where << ": no drive file " << other << " before the run";
      std::string d = DescribeBinaryDifference(before->second, after->second);
      EXPECT_TRUE(d.empty()) << where << " vs " << other << " before the run: " << d;
    }
  }
  if (run.wantsTrace) {
    EXPECT_TRUE(traceProblems.empty()) << label << "trace: " << traceProblems;
  }
}

// The two builds must leave the same results behind.
void CompareOutcomes(const Scenario& sc, size_t i, const Outcome& a, const Outcome& b,
                     const std::string& traceDifference) {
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
  EXPECT_TRUE(traceDifference.empty()) << label << traceDifference;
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

class ScenarioTest : public testing::Test {
 public:
  ScenarioTest(Scenario sc, std::vector<Tool> tools)
      : sc_(std::move(sc)), tools_(std::move(tools)) {}

  // With two builds the traces are compared by their digests first; only
  // when two differ is the scenario run again with the traces streamed, to
  // show where they part.
  void TestBody() override {
    if (!runScenario(tools_.size() > 1)) runScenario(false);
  }

 private:
  // False when the digests of a run's two traces differ (the run's results
  // then go unchecked, for the streamed run to check).
  bool runScenario(bool digests) {
    testdir::TempDir dir("promburn-scenario-", "PROMBURN_KEEP_SCENARIO_DIRS");
    EXPECT_FALSE(dir.path().empty()) << "cannot make a temporary folder";
    if (dir.path().empty()) return true;
    std::string board, error;
    Bytes initialFlash;
    if (!BoardArgument(sc_.board, kSourceDir, dir.str(), &board, &error)) {
      ADD_FAILURE() << error;
      return true;
    }
    if (!InitialFlash(board, &initialFlash, &error)) {
      ADD_FAILURE() << "board " << board << ": " << error;
      return true;
    }
    std::vector<std::unique_ptr<Session>> sessions;
    for (const Tool& tool : tools_)
      sessions.push_back(
          std::make_unique<Session>(tool, dir.path() / tool.label, board, initialFlash));

    std::set<std::string> known = EntriesOutsideDrives(dir.path());
    for (size_t i = 0; i < sc_.runs.size(); ++i) {
      const scenario::Run& run = sc_.runs[i];
      std::map<std::string, Bytes> files;
      for (const FileSpec& f : run.files) {
        if (!MakeFileContents(f, kSourceDir, &files[f.name], &error)) {
          ADD_FAILURE() << "file " << f.name << ": " << error;
          return true;
        }
      }

      // With two builds every run is traced, so that the traces can be
      // compared; with one, only a run that checks its trace. A run that
      // checks its lines streams them.
      TraceMode trace = TraceMode::kNone;
      if (run.wantsTrace || (sessions.size() > 1 && !digests)) {
        trace = TraceMode::kStream;
      } else if (sessions.size() > 1) {
        trace = TraceMode::kDigest;
      }
      std::vector<std::unique_ptr<LineChecker>> checkers;
      std::vector<LineChecker*> checkerPointers;
      std::vector<std::string> labels;
      std::vector<ChildSpec> specs;
      std::vector<Outcome> outcomes(sessions.size());
      for (size_t t = 0; t < sessions.size(); ++t) {
        checkers.push_back(run.wantsTrace
                               ? std::make_unique<LineChecker>(run.traceInOrder, run.traceAbsent)
                               : nullptr);
        checkerPointers.push_back(checkers.back().get());
        labels.push_back(sessions[t]->tool().label);
        specs.push_back(sessions[t]->begin(sc_, i, files, trace, &outcomes[t]));
      }
      TraceStreams traces(labels, checkerPointers);
      const std::vector<ProcessResult> results = RunTogether(specs, &traces, sc_.timeoutSeconds);
      for (size_t t = 0; t < sessions.size(); ++t) sessions[t]->finish(results[t], &outcomes[t]);
      if (trace == TraceMode::kDigest &&
          (outcomes[0].traceDigest.empty() || outcomes[0].traceDigest != outcomes[1].traceDigest)) {
        // Both tools hashed a trace, and the two differ: the streamed run
        // must then find where.
        if (!outcomes[0].traceDigest.empty() && !outcomes[1].traceDigest.empty()) {
          differedRun_ = i;
          differedDigests_ = "sim " + outcomes[0].traceDigest + ", dos " + outcomes[1].traceDigest;
        }
        return false;
      }
      for (size_t t = 0; t < sessions.size(); ++t)
        CheckExpectations(sc_, i, labels[t], outcomes[t], checkers[t] ? checkers[t]->result() : "");
      // Besides the drive, a run leaves only each tool's board state and
      // outputs: a file name that reached outside the drive shows here.
      const std::string n = std::to_string(i + 1);
      for (const std::string& tool : labels)
        for (const std::string& entry :
             {std::string("/state/flash.bin"), std::string("/state/cmos.bin"),
              std::string("/state/board"), "/out/" + n + ".console", "/out/" + n + ".screen",
              "/out/" + n + ".digest"})
          known.insert(tool + entry);
      for (const std::string& entry : EntriesOutsideDrives(dir.path()))
        EXPECT_TRUE(known.count(entry))
            << RunLabel(sc_, i) << entry << " was made outside the drive";
      bool ranThrough = true;
      for (const ProcessResult& r : results) ranThrough = ranThrough && r.started && !r.timedOut;
      if (sessions.size() > 1 && ranThrough) {
        CompareOutcomes(sc_, i, outcomes[0], outcomes[1], traces.difference());
        EXPECT_FALSE(trace == TraceMode::kStream && i == differedRun_ &&
                     traces.difference().empty())
            << RunLabel(sc_, i) << "the traces' digests differed (" << differedDigests_
            << ") but the same run streamed gave the same trace twice: a run that does not "
               "repeat itself";
      }
      if (HasFatalFailure() || !ranThrough) return true;
    }
    return true;
  }

  Scenario sc_;
  std::vector<Tool> tools_;
  size_t differedRun_ = SIZE_MAX;  // the run whose digests differed, if one did
  std::string differedDigests_;
};

class LoadFailure : public testing::Test {
 public:
  explicit LoadFailure(std::string error) : error_(std::move(error)) {}
  void TestBody() override { FAIL() << error_; }

 private:
  std::string error_;
};

// The group that a filter of one test or one group names ("group.name",
// "group.*"), else "". ctest runs each scenario so, and reading the one
// group file is most of a short scenario's start.
std::string FilteredGroup(const std::string& filter) {
  // Up to the first '-' the filter's positive patterns, split by ':'.
  const std::string positive = filter.substr(0, filter.find('-'));
  const size_t dot = positive.find('.');
  if (dot == std::string::npos || positive.find(':') != std::string::npos) return "";
  const std::string group = positive.substr(0, dot);
  if (group.empty() || group.find_first_of("*?") != std::string::npos) return "";
  return group;
}

void RegisterAll() {
  std::string error;
  std::vector<Scenario> all;
  if (!LoadScenarios(kSourceDir, &all, &error, FilteredGroup(testing::GTEST_FLAG(filter)))) {
    testing::RegisterTest("ScenarioData", "load", nullptr, nullptr, __FILE__, __LINE__,
                          [error]() -> testing::Test* { return new LoadFailure(error); });
    return;
  }
  const std::vector<Tool> tools = Tools();
  for (const Scenario& sc : all)
    testing::RegisterTest(sc.group.c_str(), sc.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [sc, tools]() -> testing::Test* { return new ScenarioTest(sc, tools); });
}

}  // namespace
}  // namespace scenario

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  scenario::RegisterAll();
  const int status = RUN_ALL_TESTS();
  // A filter that finds no scenario (a stale test list, a group not loaded)
  // must not pass as a run.
  if (!testing::GTEST_FLAG(list_tests) &&
      testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no scenario matches the filter %s\n",
                 testing::GTEST_FLAG(filter).c_str());
    return 1;
  }
  return status;
}
