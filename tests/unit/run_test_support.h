// What the unit tests that run the program share: the console texts they
// expect (read from the shared tests/expected_texts.json), boards from the
// built-in profiles, the one fixture that runs the program on a board, and
// searches in the bus trace.
#ifndef PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H
#define PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"
#include "sim/port_bus.h"
#include "tests/common/expected_texts.h"

namespace runtest {

// --- expected texts ---------------------------------------------------------------

// An expected console text, by its name in tests/expected_texts.json,
// expanded. A missing file or name stops the test program at once: every
// test that compares console bytes depends on it.
inline const std::string& Text(const std::string& name) {
  static const texts::Defines* const all = [] {
    auto* loaded = new texts::Defines;
    std::string error;
    if (!texts::LoadExpectedTexts(PROMBURN_SOURCE_DIR, loaded, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  static std::map<std::string, std::string> expanded;
  auto it = expanded.find(name);
  if (it != expanded.end()) return it->second;
  std::string text, error;
  if (!texts::ExpandDefines("{" + name + "}", *all, &text, &error)) {
    std::fprintf(stderr, "%s: %s\n", texts::kExpectedTextsFile, error.c_str());
    std::abort();
  }
  return expanded.emplace(name, text).first->second;
}

inline const std::string kRule = Text("rule");

inline std::string CopyrightLine() { return Text("copyright"); }
inline std::string Banner() { return Text("banner"); }
inline std::string Usage() { return Text("usage"); }

inline std::string NameLine(const std::string& name) { return Text("fileNameLine") + name; }
inline std::string SizeLine(const std::string& digits) { return Text("sizeLine") + digits; }

inline const char* const kFileNotFound = Text("fileNotFound").c_str();
inline const char* const kIncorrectMac = Text("incorrectMac").c_str();
inline const char* const kNoService = Text("noService").c_str();
inline const char* const kTagNotFound = Text("tagNotFound").c_str();
inline const char* const kVersionIdNotFound = Text("versionIdNotFound").c_str();
inline const char* const kFileOlder = Text("fileOlder").c_str();

// The lines between a list's title and the next title (or the end of the
// text), each without its line end.
inline std::vector<std::string> ListLines(const std::string& text, const std::string& title,
                                          const std::string& next) {
  std::vector<std::string> lines;
  size_t at = text.find(title);
  if (at == std::string::npos) return lines;
  at += title.size();
  const size_t end = next.empty() ? text.size() : text.find(next, at);
  while (at < end) {
    size_t eol = text.find("\n\r", at);
    if (eol == std::string::npos || eol >= end) {
      lines.push_back(text.substr(at, end - at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, eol - at));
    at = eol + 2;
  }
  return lines;
}

// The names of the L command's two lists, as the expected texts hold them.
inline std::vector<std::string> ListedParts() {
  return ListLines(Text("lists"), Text("flashListTitle"), Text("chipsetListTitle"));
}
inline std::vector<std::string> ListedChipsets() {
  return ListLines(Text("lists"), Text("chipsetListTitle"), "");
}

// A flash part's or a chipset's name as the program prints it, padded to
// its width: the line of the lists that reads `name` without its trailing
// blanks.
inline std::string Listed(const std::string& name) {
  std::vector<std::string> names = ListedParts();
  const std::vector<std::string> chipsets = ListedChipsets();
  names.insert(names.end(), chipsets.begin(), chipsets.end());
  for (const std::string& line : names) {
    if (line.substr(0, line.find_last_not_of(' ') + 1) == name) return line;
  }
  ADD_FAILURE() << "no \"" << name << "\" in the lists of " << texts::kExpectedTextsFile;
  return name;
}

// A text without its leading and trailing line ends, blanks and dots: what
// a test looks for where the text must not show at all, so that a copy
// with other padding or line ends counts as shown too.
inline std::string Words(const std::string& text) {
  const char* const edge = "\r\n .";
  const size_t from = text.find_first_not_of(edge);
  if (from == std::string::npos) return "";
  return text.substr(from, text.find_last_not_of(edge) - from + 1);
}

// What a message of the program (a '$'-ended text, such as the run's
// pending message) prints; empty for none.
inline std::string MessageText(const char* message) {
  if (message == nullptr) return "";
  const char* end = std::strchr(message, '$');
  return end == nullptr ? std::string(message) + "<no '$'>" : std::string(message, end);
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

inline bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// --- boards -----------------------------------------------------------------------

// A built-in board with a JSON merge patch applied (for example
// {"cpu": {"v86": true}} or {"flash": {"faults": {...}}}).
inline sim::BoardProfile Profile(const std::string& name, const std::string& patch = "") {
  sim::BoardProfile base = sim::LoadBuiltinProfile(name);
  if (patch.empty()) return base;
  nlohmann::json raw = base.raw;
  raw.merge_patch(nlohmann::json::parse(patch));
  return sim::ParseBoardProfile(raw.dump(), name + "+patch");
}

// An ICH4 board decodes and write-enables the whole top 4 MB (firmware-hub
// and LPC register space included), so it carries every part in the tests:
// its chipset and BIOS bytes with another part fitted.
// contents: "bios" (a generated image) or "blank".
inline sim::BoardProfile PartBoard(const std::string& part, char sizeCode,
                                   const nlohmann::json& faults = nullptr,
                                   const std::string& contents = "bios") {
  const std::string base = "ich4-sst49lf004a";
  nlohmann::json raw = sim::LoadBuiltinProfile(base).raw;
  raw["description"] = base + " with " + part;
  raw["bios"]["sizeCode"] = std::string(1, sizeCode);
  raw["flash"] = {{"part", part}, {"contents", contents}};
  if (!faults.is_null()) raw["flash"]["faults"] = faults;
  return sim::ParseBoardProfile(raw.dump(), base + "+" + part);
}

// An image whose every 4 KB block differs from the others and from blank.
inline std::vector<uint8_t> Image(size_t size, unsigned seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// --- the bus trace ----------------------------------------------------------------

// One traced bus access: "w8 ffff5555 aa" is op "w8", where FFFF5555h,
// value AAh. Events (cli, flat, ...) have only an op.
struct Access {
  std::string op;
  uint32_t where = 0;
  uint32_t value = 0;
  bool write8() const { return op == "w8"; }
  bool read8() const { return op == "r8"; }
};

inline Access ParseAccess(const std::string& line) {
  Access a;
  const size_t space = line.find(' ');
  a.op = line.substr(0, space);
  if (space == std::string::npos || a.op == "smi") return a;
  const char* rest = line.c_str() + space + 1;
  char* end = nullptr;
  a.where = static_cast<uint32_t>(std::strtoul(rest, &end, 16));
  a.value = static_cast<uint32_t>(std::strtoul(end, nullptr, 16));
  return a;
}

// Index of the first line at or after `from` that equals `line`, or npos.
inline size_t FindLine(const std::vector<std::string>& lines, const std::string& line,
                       size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

// Index where `run` appears as consecutive lines, or npos.
inline size_t FindRun(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > lines.size()) return std::string::npos;
  for (size_t i = 0; i + run.size() <= lines.size(); ++i) {
    size_t k = 0;
    while (k < run.size() && lines[i + k] == run[k]) ++k;
    if (k == run.size()) return i;
  }
  return std::string::npos;
}

inline size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// Compact steps of the flash traffic: "w fff80000 20", "r fff80000",
// "delay N" for a run of delay-port writes.
struct StepRecorder {
  std::vector<std::string> steps;
  unsigned delays = 0;
  bool on = true;
  void flush() {
    if (delays != 0) steps.push_back("delay " + std::to_string(delays));
    delays = 0;
  }
  void operator()(const Access& a) {
    if (!on) return;
    if (a.op == "out8" && a.where == 0xE0) {
      ++delays;
      return;
    }
    if (!(a.write8() || a.read8()) || a.where < 0xFF000000) return;
    flush();
    char text[32];
    if (a.write8()) {
      std::snprintf(text, sizeof text, "w %08x %02x", a.where, a.value);
    } else {
      std::snprintf(text, sizeof text, "r %08x", a.where);
    }
    steps.push_back(text);
  }
};

// --- the fixture ------------------------------------------------------------------

// What a run's inside() body left: whether it ran, and the console bytes and
// trace lines of its own calls, kept apart from the rest of the run's.
struct Inside {
  bool ran = false;
  std::string console;
  std::vector<std::string> trace;
};

// One simulated board and the program run on it, as often as a test likes:
// the files on its drive, the command tail and OEM number of each run, the
// bus trace kept as lines or handed to a watcher access by access, and what
// each run left (its result, the console, screen, flash and CMOS in
// machine()).
class Board {
 public:
  // The bare board ("bare-rom"): no PCI bus, a 512 KB ROM holding a
  // generated BIOS.
  Board() : Board(Profile("bare-rom")) {}
  // A built-in board, with a merge patch when one is given.
  explicit Board(const std::string& name, const std::string& patch = "")
      : Board(Profile(name, patch)) {}
  explicit Board(const sim::BoardProfile& profile)
      : machine_(std::make_unique<sim::Machine>(profile)) {
    machine_->trace().setCapture(true);
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  sim::Machine& machine() { return *machine_; }
  // The fitted part's cells.
  std::vector<uint8_t>& flash() { return machine_->flash()->cells(); }

  void addFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    machine_->dos().addFile(name, bytes);
  }
  // Puts a new ROM image file on the drive: a generated BIOS that differs
  // from the board's own; image() keeps its bytes.
  const std::vector<uint8_t>& addImage(const std::string& name, size_t size, char sizeCode,
                                       uint32_t seed = 99) {
    image_ = sim::GenerateBiosImage(size, static_cast<uint8_t>(sizeCode), '0', seed);
    addFile(name, image_);
    return image_;
  }
  const std::vector<uint8_t>& image() const { return image_; }
  // Writes bytes into the top 64 KB of the flash and reboots, so that the
  // running BIOS segment holds them at offset.
  void putBios(uint16_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& cells = flash();
    const size_t top = cells.size() - 0x10000;
    for (size_t i = 0; i < bytes.size(); ++i) cells[top + ((offset + i) & 0xFFFF)] = bytes[i];
    machine_->boot();
  }

  // The trace is kept as lines, each run's own. Keeping it costs time on a
  // whole flash: a test that does not read trace() turns it off.
  void keepTrace(bool on) {
    keepTrace_ = on;
    machine_->trace().setCapture(on);
  }
  // Every later run hands each access to watcher as it is made (a full
  // flash makes millions, too many to keep as lines), until unwatch(),
  // which a watcher may call to see no more of the run.
  void watch(std::function<void(const Access&)> watcher) { watcher_ = std::move(watcher); }
  void unwatch() {
    machine_->trace().setWatcher(nullptr);
    watcher_ = nullptr;
  }

  // Runs the program once with the DOS command tail as given and the OEM
  // number the DOS version call reports (FFh: the blank after the program
  // name is skipped).
  const sim::RunResult& run(const std::string& tail, uint8_t oem = 0xFF) {
    machine_->trace().clearLines();
    machine_->dos().setOem(oem);
    machine_->dos().setTail(tail);
    std::unique_ptr<AccessWatcher> watcher;
    if (watcher_) {
      watcher = std::make_unique<AccessWatcher>(watcher_);
      machine_->trace().setWatcher(watcher.get());
    }
    result_ = sim::RunNative(*machine_);
    machine_->trace().setWatcher(nullptr);
    return result_;
  }

  // Runs body inside a run of " /I", with the core bound to the machine and
  // its state just reset by the run. A device takes the PCI configuration
  // ports, which only a board without a PCI bus (or with its chipset
  // patched out) leaves free; the first access to them (the chipset scan
  // at the start of the direct path) runs the body. After it the ports
  // read as all ones, as without a bus (in later runs of the board too),
  // and the run goes on to its end.
  Inside inside(std::function<void()> body) {
    if (!probe_) {
      probe_ = std::make_unique<ProbeDevice>(*machine_);
      machine_->ports().attach(probe_.get());
    }
    probe_->arm(std::move(body));
    run(" /I");
    EXPECT_TRUE(probe_->result.ran) << "the run never reached the PCI ports";
    return probe_->result;
  }

  const sim::RunResult& result() const { return result_; }
  const std::string& console() const { return machine_->dos().console(); }
  bool consoleHas(const std::string& text) const {
    return console().find(text) != std::string::npos;
  }
  // The last run's trace lines; empty when they were not kept, which a
  // test reading them must not mistake for a run without accesses.
  const std::vector<std::string>& trace() const {
    EXPECT_TRUE(keepTrace_) << "the trace was not kept (keepTrace(false))";
    return machine_->trace().lines();
  }

 private:
  // Hands every access and every other trace line to a callback as it is
  // made, as an Access.
  class AccessWatcher : public sim::Trace::Watcher {
   public:
    explicit AccessWatcher(std::function<void(const Access&)> onAccess)
        : onAccess_(std::move(onAccess)) {}
    void access(const sim::Trace::AccessLine& line) override {
      static const char* const kOps[] = {"in", "out", "r", "w"};
      Access a;
      a.op = kOps[line.op];
      a.op += std::to_string(line.width * 8);
      a.where = line.where;
      a.value = line.value;
      onAccess_(a);
    }
    void text(const char* line, size_t length) override {
      onAccess_(ParseAccess(std::string(line, length)));
    }

   private:
    std::function<void(const Access&)> onAccess_;
  };

  class ProbeDevice : public sim::PortDevice {
   public:
    explicit ProbeDevice(sim::Machine& machine) : machine_(machine) {}
    void arm(std::function<void()> body) {
      body_ = std::move(body);
      result = Inside();
    }
    bool claims(uint16_t port) const override { return port >= 0xCF8 && port <= 0xCFF; }
    uint32_t in(uint16_t, unsigned) override {
      fire();
      return 0xFFFFFFFF;
    }
    void out(uint16_t, uint32_t, unsigned) override { fire(); }

    Inside result;

   private:
    void fire() {
      if (result.ran || !body_) return;
      result.ran = true;
      const size_t consoleStart = machine_.dos().console().size();
      const size_t traceStart = machine_.trace().lines().size();
      body_();
      result.console = machine_.dos().console().substr(consoleStart);
      const auto& lines = machine_.trace().lines();
      if (traceStart < lines.size())
        result.trace.assign(lines.begin() + static_cast<long>(traceStart), lines.end());
    }
    sim::Machine& machine_;
    std::function<void()> body_;
  };

  // The probe device is attached to the machine's port bus for good, so it
  // must outlive the machine: it is declared first.
  std::unique_ptr<ProbeDevice> probe_;
  std::unique_ptr<sim::Machine> machine_;
  std::function<void(const Access&)> watcher_;
  bool keepTrace_ = true;
  std::vector<uint8_t> image_;
  sim::RunResult result_;
};

}  // namespace runtest

#endif
