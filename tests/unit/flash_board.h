// Simulated boards for the flash driver tests: a built-in chipset board with
// the flash part swapped, a run of the whole program on it, and the bus trace
// of the run seen one access at a time (a full flash makes millions of
// accesses, too many to keep as lines).
#ifndef PROMBURN_TESTS_UNIT_FLASH_BOARD_H
#define PROMBURN_TESTS_UNIT_FLASH_BOARD_H

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace flash_test {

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

// Hands every trace line to a callback as it is written.
class AccessSink : public std::streambuf {
 public:
  explicit AccessSink(std::function<void(const Access&)> onAccess) : onAccess_(std::move(onAccess)) {}

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return ch;
    if (ch == '\n') {
      onAccess_(ParseAccess(line_));
      line_.clear();
    } else {
      line_.push_back(static_cast<char>(ch));
    }
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }

 private:
  std::function<void(const Access&)> onAccess_;
  std::string line_;
};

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

// A built-in board (its chipset and BIOS bytes) with another flash part.
// contents: "bios" (a generated image) or "blank".
inline sim::BoardProfile BoardWith(const std::string& base, const std::string& part, char sizeCode,
                                   const nlohmann::json& faults = nullptr,
                                   const std::string& contents = "bios") {
  nlohmann::json raw = sim::LoadBuiltinProfile(base).raw;
  raw["description"] = base + " with " + part;
  raw["bios"]["sizeCode"] = std::string(1, sizeCode);
  raw["flash"] = {{"part", part}, {"contents", contents}};
  if (!faults.is_null()) raw["flash"]["faults"] = faults;
  return sim::ParseBoardProfile(raw.dump(), base + "+" + part);
}

// An ICH4 board decodes and write-enables the whole top 4 MB (firmware-hub
// and LPC register space included), so it carries every part in the tests.
inline sim::BoardProfile TestBoard(const std::string& part, char sizeCode,
                                   const nlohmann::json& faults = nullptr,
                                   const std::string& contents = "bios") {
  return BoardWith("ich4-sst49lf004a", part, sizeCode, faults, contents);
}

// The program run once on a board, its trace seen through onAccess (none:
// not traced).
struct BoardRun {
  explicit BoardRun(const sim::BoardProfile& profile) : machine(profile) {}

  // Puts a new ROM image file on the drive: a generated BIOS that differs
  // from the board's own.
  void addImage(const std::string& name, size_t size, char sizeCode, uint32_t seed = 99) {
    image = sim::GenerateBiosImage(size, static_cast<uint8_t>(sizeCode), '0', seed);
    machine.dos().addFile(name, image);
  }

  int run(const std::string& tail, std::function<void(const Access&)> onAccess = nullptr) {
    machine.dos().setTail(tail);
    const bool traced = static_cast<bool>(onAccess);
    AccessSink sink(traced ? std::move(onAccess) : [](const Access&) {});
    std::ostream stream(&sink);
    if (traced) machine.trace().setStream(&stream);
    result = sim::RunNative(machine);
    machine.trace().setStream(nullptr);
    return result.status;
  }

  const std::string& console() { return machine.dos().console(); }
  bool consoleHas(const std::string& text) { return console().find(text) != std::string::npos; }

  sim::Machine machine;
  sim::RunResult result;
  std::vector<uint8_t> image;
};

// The identify-only trace lines of a /I run: each "\r\nAAAA IIII " pair as
// the address word and the id word.
struct TraceLine {
  uint16_t address;
  uint16_t id;
};

inline std::vector<TraceLine> IdentifyTraceLines(const std::string& console) {
  std::vector<TraceLine> lines;
  size_t at = 0;
  while ((at = console.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (console.size() < at + 10 || console[at + 4] != ' ' || console[at + 9] != ' ') continue;
    bool hex = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) hex = hex && std::isxdigit(static_cast<unsigned char>(console[at + i]));
    if (!hex) continue;
    lines.push_back({static_cast<uint16_t>(std::stoul(console.substr(at, 4), nullptr, 16)),
                     static_cast<uint16_t>(std::stoul(console.substr(at + 5, 4), nullptr, 16))});
  }
  return lines;
}

}  // namespace flash_test

#endif
