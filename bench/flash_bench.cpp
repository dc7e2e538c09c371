// Host time of whole program runs on simulated boards.
//
// In process: a full flash and a save through the native build.
// As child processes, side by side in one run so that their ratios can be
// read off: a full 512 KB flash and a save by promburn-sim and promburn-dos,
// the firmware-hub board's flash against the default board's, the traced
// flash by promburn-sim, and, when flashrom is installed, its
// dummy programmer writing a 512 KB image into an emulated SPI part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"
#include "tests/common/temp_dir.h"
#include "tests/scenarios/process.h"

namespace {

namespace fs = std::filesystem;

void RunOnBoard(benchmark::State& state, const char* board, uint32_t size, char sizeCode,
                const char* tail, int expectedStatus, const char* keys = "") {
  const std::vector<uint8_t> image = sim::GenerateBiosImage(size, sizeCode, '0', 1);
  const sim::BoardProfile profile = sim::LoadBuiltinProfile(board);
  for (auto _ : state) {
    sim::Machine machine(profile);
    machine.dos().addFile("BIOS.ROM", image);
    machine.dos().setTail(tail);
    machine.dos().setKeys(keys);
    const sim::RunResult result = sim::RunNative(machine);
    if (result.status != expectedStatus) {
      state.SkipWithError(
          ("unexpected run status " + std::to_string(result.status) + ": " + result.error).c_str());
      break;
    }
    state.counters["simulated_ms"] = static_cast<double>(machine.clock().now()) / 1e6;
  }
}

void BM_Flash512kJedecLpc(benchmark::State& state) {
  RunOnBoard(state, "ich4-sst49lf004a", 0x80000, '3', " BIOS.ROM", 0);
}
void BM_Flash256kJedecIsa(benchmark::State& state) {
  RunOnBoard(state, "via686-sst39sf020", 0x40000, '2', " BIOS.ROM", 0);
}
void BM_Flash512kFirmwareHub(benchmark::State& state) {
  RunOnBoard(state, "ich2-n82802ab", 0x80000, '3', " BIOS.ROM", 0);
}
void BM_Save512k(benchmark::State& state) {
  RunOnBoard(state, "ich4-sst49lf004a", 0x80000, '3', " BIOS.ROM /S", 1);
}
// Through the firmware service; the image has no MAC code record of its
// own, so the warning is answered with Enter.
void BM_FlashService512k(benchmark::State& state) {
  RunOnBoard(state, "ich2-sst49lf004a-ktx", 0x80000, '3', " BIOS.ROM", 0, "\r");
}

// --- child processes --------------------------------------------------------

// The folder the child runs work in: a 512 KB sample image as BIOS.ROM.
class Workspace {
 public:
  Workspace() : dir_("promburn-bench-") {
    if (dir_.path().empty()) return;
    const std::vector<uint8_t> image = sim::GenerateBiosImage(0x80000, '3', '0', 3);
    std::ofstream out(dir_.path() / "BIOS.ROM", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    ok_ = static_cast<bool>(out);
  }
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string dir() const { return dir_.str(); }

 private:
  testdir::TempDir dir_;
  bool ok_ = false;
};

// Wall-clock seconds of one child run; negative (with *error) when it did
// not end with the expected status.
double TimeRun(const std::vector<std::string>& argv, const std::string& cwd, int expectedStatus,
               std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  const scenario::ProcessResult r = scenario::RunProcess(argv, cwd, 3600);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.started || r.timedOut || r.status != expectedStatus) {
    *error = argv[0] + " ended with status " + std::to_string(r.status) + ": " + r.stderrText;
    return -1;
  }
  return seconds;
}

// A host tool's run of the program on the default board from a fresh state.
std::vector<std::string> ToolRun(const std::string& tool, const Workspace& w,
                                 const std::vector<std::string>& extra, const std::string& args) {
  std::vector<std::string> argv = {
      tool,      "--fresh", "--state",   w.path("state-" + fs::path(tool).filename().string()),
      "--drive", w.dir(),   "--console", "/dev/null"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("--tail");
  argv.push_back(args);
  return argv;
}

// flashrom's dummy programmer emulating a 512 KB SPI part, if flashrom is
// installed; empty otherwise.
std::string FindFlashrom() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/flashrom";
    if (fs::exists(path)) return path;
  }
  return "";
}

// One write of BIOS.ROM into a fresh emulated part (a missing chip file
// starts erased); flashrom reads the part back to verify it.
double TimeFlashrom(const std::string& flashrom, const Workspace& w, std::string* error) {
  std::error_code ec;
  fs::remove(w.path("CHIP.BIN"), ec);
  return TimeRun({flashrom, "-p", "dummy:emulate=SST25VF040.REMS,image=" + w.path("CHIP.BIN"), "-c",
                  "SST25VF040", "-w", w.path("BIOS.ROM")},
                 w.dir(), 0, error);
}

struct Mean {
  double sum = 0;
  int n = 0;
  void add(double seconds) {
    sum += seconds;
    ++n;
  }
  double value() const { return n ? sum / n : 0; }
};

// One run of the program on each build; false (and the benchmark
// skipped) when one does not end as expected.
bool TimeBuilds(benchmark::State& state, const Workspace& w, const std::string& args, int status,
                Mean* sim, Mean* dos, const std::vector<std::string>& extra = {}) {
  std::string error;
  double s = TimeRun(ToolRun(PROMBURN_SIM_TOOL, w, extra, args), w.dir(), status, &error);
  if (s >= 0) sim->add(s);
#ifdef PROMBURN_DOS_TOOL
  if (s >= 0) s = TimeRun(ToolRun(PROMBURN_DOS_TOOL, w, extra, args), w.dir(), status, &error);
  if (s >= 0) dos->add(s);
#else
  (void)dos;
#endif
  if (s < 0) state.SkipWithError(error.c_str());
  return s >= 0;
}

void ReportBuilds(benchmark::State& state, const Mean& sim, const Mean& dos) {
  state.counters["sim_s"] = sim.value();
  if (dos.n == 0) return;
  state.counters["dos_s"] = dos.value();
  state.counters["dos/sim"] = dos.value() / sim.value();
}

// A full flash on each build and, when it is there, flashrom's dummy write,
// one after the other in each iteration: mean seconds of each and the
// ratios.
void BM_SideBySideFlash512k(benchmark::State& state) {
  Workspace w;
  if (!w.ok()) return state.SkipWithError("cannot make the workspace");
  const std::string flashrom = FindFlashrom();
  Mean sim, dos, fr;
  std::string error;
  for (auto _ : state) {
    if (!TimeBuilds(state, w, " BIOS.ROM", 0, &sim, &dos)) return;
    if (flashrom.empty()) continue;
    const double s = TimeFlashrom(flashrom, w, &error);
    if (s < 0) return state.SkipWithError(error.c_str());
    fr.add(s);
  }
  ReportBuilds(state, sim, dos);
  if (fr.n) {
    state.counters["flashrom_s"] = fr.value();
    state.counters["sim/flashrom"] = sim.value() / fr.value();
    if (dos.n) state.counters["dos/flashrom"] = dos.value() / fr.value();
  } else {
    state.SetLabel("flashrom is not installed: no flashrom ratios (apt-get install flashrom)");
  }
}

// A save of the whole flash on each build.
void BM_SideBySideSave512k(benchmark::State& state) {
  Workspace w;
  if (!w.ok()) return state.SkipWithError("cannot make the workspace");
  Mean sim, dos;
  for (auto _ : state)
    if (!TimeBuilds(state, w, " SAVE.ROM /S", 1, &sim, &dos)) return;
  ReportBuilds(state, sim, dos);
}

// A full flash through the firmware service on each build (the sample image
// holds no MAC code record, so the warning is answered with Enter).
void BM_SideBySideServiceFlash512k(benchmark::State& state) {
  Workspace w;
  if (!w.ok()) return state.SkipWithError("cannot make the workspace");
  Mean sim, dos;
  for (auto _ : state)
    if (!TimeBuilds(state, w, " BIOS.ROM", 0, &sim, &dos,
                    {"--board", "ich2-sst49lf004a-ktx", "--keys", "\\r"}))
      return;
  ReportBuilds(state, sim, dos);
}

// The cost of a byte on the firmware-hub path against the default board's
// JEDEC path: a full 512 KB flash of the same image on the same chipset,
// with the part a firmware hub (82802AB) and with the default board's part,
// by each build, one after the other in each iteration. Both program all
// 512 KB, so the ratio of the times is that of the costs per byte.
void BM_FirmwareHubPerByte512k(benchmark::State& state) {
  Workspace w;
  if (!w.ok()) return state.SkipWithError("cannot make the workspace");
  const std::vector<std::string> fwh = {"--board", "ich2-n82802ab"};
  Mean simJedec, dosJedec, simFwh, dosFwh;
  for (auto _ : state) {
    if (!TimeBuilds(state, w, " BIOS.ROM", 0, &simJedec, &dosJedec)) return;
    if (!TimeBuilds(state, w, " BIOS.ROM", 0, &simFwh, &dosFwh, fwh)) return;
  }
  state.counters["sim_default_s"] = simJedec.value();
  state.counters["sim_fwh_s"] = simFwh.value();
  state.counters["sim fwh/default"] = simFwh.value() / simJedec.value();
  if (dosJedec.n == 0) return;
  state.counters["dos_default_s"] = dosJedec.value();
  state.counters["dos_fwh_s"] = dosFwh.value();
  state.counters["dos fwh/default"] = dosFwh.value() / dosJedec.value();
}

// The full flash by promburn-sim with its bus trace written (to /dev/null,
// so that the disk does not count), against the same run untraced.
void BM_SimTracedFlash512k(benchmark::State& state) {
  Workspace w;
  if (!w.ok()) return state.SkipWithError("cannot make the workspace");
  Mean traced, plain;
  std::string error;
  for (auto _ : state) {
    double s = TimeRun(ToolRun(PROMBURN_SIM_TOOL, w, {"--trace", "/dev/null"}, " BIOS.ROM"),
                       w.dir(), 0, &error);
    if (s < 0) return state.SkipWithError(error.c_str());
    traced.add(s);
    s = TimeRun(ToolRun(PROMBURN_SIM_TOOL, w, {}, " BIOS.ROM"), w.dir(), 0, &error);
    if (s < 0) return state.SkipWithError(error.c_str());
    plain.add(s);
  }
  state.counters["traced_s"] = traced.value();
  state.counters["untraced_s"] = plain.value();
  state.counters["traced/untraced"] = traced.value() / plain.value();
}

}  // namespace

BENCHMARK(BM_SideBySideFlash512k)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_SideBySideSave512k)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_SideBySideServiceFlash512k)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_FirmwareHubPerByte512k)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_SimTracedFlash512k)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Flash512kJedecLpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flash512kFirmwareHub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flash256kJedecIsa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save512k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashService512k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
