// Helpers for tests that run the program's direct path on a simulated board:
// boards from the built-in profiles with a JSON patch, ROM images, and
// searches in the bus trace.
#ifndef PROMBURN_TESTS_UNIT_DIRECT_RUN_H
#define PROMBURN_TESTS_UNIT_DIRECT_RUN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/native_run.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace direct {

// A built-in board with a JSON merge patch applied (for example
// {"cpu": {"v86": true}} or {"flash": {"faults": {...}}}).
inline sim::BoardProfile Board(const std::string& name, const std::string& patch = "") {
  sim::BoardProfile base = sim::LoadBuiltinProfile(name);
  if (patch.empty()) return base;
  nlohmann::json raw = base.raw;
  raw.merge_patch(nlohmann::json::parse(patch));
  return sim::ParseBoardProfile(raw.dump(), name + "+patch");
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

// One program run on a board. Keeping the trace costs time on a whole flash;
// a test that does not look at it passes capture = false.
struct Run {
  explicit Run(const sim::BoardProfile& board, bool capture = true)
      : machine(std::make_unique<sim::Machine>(board)) {
    machine->trace().setCapture(capture);
  }
  sim::Machine& m() { return *machine; }
  sim::RunResult Go(const std::string& tail) {
    machine->dos().setTail(tail);
    result = sim::RunNative(*machine);
    return result;
  }
  const std::string& console() const { return machine->dos().console(); }
  const std::vector<std::string>& trace() const { return machine->trace().lines(); }
  std::vector<uint8_t>& flash() { return machine->flash()->cells(); }

  std::unique_ptr<sim::Machine> machine;
  sim::RunResult result;
};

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

}  // namespace direct

#endif
