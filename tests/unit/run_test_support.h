// Shared pieces of the run-level tests: a simulated machine with files and
// BIOS-segment contents, and the exact texts the run prints (read from the
// shared tests/expected_texts.json).
#ifndef PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H
#define PROMBURN_TESTS_UNIT_RUN_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/board_profile.h"
#include "sim/machine.h"
#include "tests/common/expected_texts.h"

namespace runtest {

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

inline std::string NameLine(const std::string& name) { return "\n\rROM File Name : " + name; }
inline std::string SizeLine(const std::string& digits) { return "\n\rROM Size : " + digits; }

inline const char* const kFileNotFound = Text("fileNotFound").c_str();
inline const char* const kIncorrectMac = Text("incorrectMac").c_str();
inline const char* const kNoService = Text("noService").c_str();
inline const char* const kTagNotFound = Text("tagNotFound").c_str();
inline const char* const kVersionIdNotFound = Text("versionIdNotFound").c_str();
inline const char* const kFileOlder = Text("fileOlder").c_str();

// The bare board ("bare-rom"): no PCI bus, a 512 KB ROM holding a
// generated BIOS.
class Board {
 public:
  Board() : machine_(std::make_unique<sim::Machine>(sim::LoadBuiltinProfile("bare-rom"))) {
    machine_->trace().setCapture(true);
  }
  sim::Machine& machine() { return *machine_; }

  void addFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    machine_->dos().addFile(name, bytes);
  }
  // Writes bytes into the top 64 KB of the flash and reboots, so that the
  // running BIOS segment holds them at offset.
  void putBios(uint16_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& cells = machine_->flash()->cells();
    const size_t top = cells.size() - 0x10000;
    for (size_t i = 0; i < bytes.size(); ++i) cells[top + ((offset + i) & 0xFFFF)] = bytes[i];
    machine_->boot();
  }
  sim::RunResult run(const std::string& tail, uint8_t oem = 0xFF) {
    machine_->trace().clearLines();
    machine_->dos().setOem(oem);
    machine_->dos().setTail(tail);
    return sim::RunNative(*machine_);
  }
  const std::string& console() { return machine_->dos().console(); }

 private:
  std::unique_ptr<sim::Machine> machine_;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace runtest

#endif
