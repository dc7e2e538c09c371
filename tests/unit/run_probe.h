// Runs a piece of the core inside a program run on the simulated PC.
//
// The platform binds the core to a machine only while RunNative runs the
// program. A probe device claims the PCI configuration ports, which a board
// without a PCI bus leaves unclaimed; the first access to them (the chipset
// scan at the start of the direct path, reached at once with " /I") runs
// the body there, with the core bound and its state just reset by the run.
// After the body the ports read as all ones, as on a board without a bus,
// and the run goes on to its own end. The console bytes and trace lines
// that the body produced are kept apart from the rest of the run's.
#ifndef PROMBURN_TESTS_UNIT_RUN_PROBE_H
#define PROMBURN_TESTS_UNIT_RUN_PROBE_H

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/board_profile.h"
#include "sim/machine.h"
#include "sim/port_bus.h"

namespace probe {

struct Result {
  bool ran = false;
  std::string console;              // bytes the body printed
  std::vector<std::string> trace;   // trace lines of the body's accesses
  sim::RunResult run;
};

class ProbeDevice : public sim::PortDevice {
 public:
  ProbeDevice(sim::Machine& machine, std::function<void()> body, Result& result)
      : machine_(machine), body_(std::move(body)), result_(result) {}
  bool claims(uint16_t port) const override { return port >= 0xCF8 && port <= 0xCFF; }
  uint32_t in(uint16_t, unsigned) override {
    fire();
    return 0xFFFFFFFF;
  }
  void out(uint16_t, uint32_t, unsigned) override { fire(); }

 private:
  void fire() {
    if (result_.ran) return;
    result_.ran = true;
    const size_t consoleStart = machine_.dos().console().size();
    const size_t traceStart = machine_.trace().lines().size();
    body_();
    result_.console = machine_.dos().console().substr(consoleStart);
    const auto& lines = machine_.trace().lines();
    result_.trace.assign(lines.begin() + static_cast<long>(traceStart), lines.end());
  }
  sim::Machine& machine_;
  std::function<void()> body_;
  Result& result_;
};

// A board without a PCI bus, like the bare board ("bare-rom"): a 512 KB ROM
// holding a generated BIOS, with extra top-level sections merged in (for
// example {"cpu": {"v86": true}}).
inline sim::BoardProfile Board(const std::string& extra = "") {
  std::string json =
      R"({"description": "probe board", "bios": {"sizeCode": "3", "typeByte": "0"},
          "flash": {"model": "rom", "size": 524288, "contents": "bios"})";
  if (!extra.empty()) json += ", " + extra;
  json += "}";
  return sim::ParseBoardProfile(json, "probe");
}

// Runs body on a machine the caller has set up (its flash written, say).
inline Result RunOn(sim::Machine& machine, const std::function<void()>& body) {
  Result result;
  machine.trace().setCapture(true);
  ProbeDevice device(machine, body, result);
  machine.ports().attach(&device);
  machine.dos().setTail(" /I");
  result.run = sim::RunNative(machine);
  return result;
}

inline Result Run(const std::function<void()>& body, const sim::BoardProfile& board = Board()) {
  sim::Machine machine(board);
  return RunOn(machine, body);
}

}  // namespace probe

#endif
