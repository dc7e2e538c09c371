// Host time of whole program runs on simulated boards: a full flash of a
// sample image and a save, through the native build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace {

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
      state.SkipWithError(("unexpected run status " + std::to_string(result.status) + ": " +
                           result.error).c_str());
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
void BM_Save512k(benchmark::State& state) {
  RunOnBoard(state, "ich4-sst49lf004a", 0x80000, '3', " BIOS.ROM /S", 1);
}
// Through the firmware service; the image has no MAC code record of its
// own, so the warning is answered with Enter.
void BM_FlashService512k(benchmark::State& state) {
  RunOnBoard(state, "ich2-sst49lf004a-ktx", 0x80000, '3', " BIOS.ROM", 0, "\r");
}

// One full 512 KB flash by a host tool, as a child process, on the default
// board (or the one options name) from a fresh state.
void RunTool(benchmark::State& state, const char* tool, const std::string& options = "") {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("promburn-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string make = std::string(PROMBURN_IMAGE_TOOL) + " sample --size 512K --seed 3 --out " +
                           d + "/BIOS.ROM > /dev/null";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("cannot make the sample image");
    return;
  }
  const std::string run = std::string(tool) + " --fresh --state " + d + "/state --drive " + d +
                          " --console /dev/null " + options + " -- BIOS.ROM";
  for (auto _ : state) {
    if (std::system(run.c_str()) != 0) {  // exit code 0: flashed and verified
      state.SkipWithError(("tool run failed: " + run).c_str());
      break;
    }
  }
  fs::remove_all(dir);
}

const char kServiceBoard[] = "--board ich2-sst49lf004a-ktx --keys '\\r'";

void BM_ToolSimFlash512k(benchmark::State& state) { RunTool(state, PROMBURN_SIM_TOOL); }
void BM_ToolSimServiceFlash512k(benchmark::State& state) {
  RunTool(state, PROMBURN_SIM_TOOL, kServiceBoard);
}
#ifdef PROMBURN_DOS_TOOL
void BM_ToolDosFlash512k(benchmark::State& state) { RunTool(state, PROMBURN_DOS_TOOL); }
void BM_ToolDosServiceFlash512k(benchmark::State& state) {
  RunTool(state, PROMBURN_DOS_TOOL, kServiceBoard);
}
#endif

}  // namespace

BENCHMARK(BM_ToolSimFlash512k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ToolSimServiceFlash512k)->Unit(benchmark::kMillisecond)->Iterations(3);
#ifdef PROMBURN_DOS_TOOL
BENCHMARK(BM_ToolDosFlash512k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ToolDosServiceFlash512k)->Unit(benchmark::kMillisecond)->Iterations(2);
#endif
BENCHMARK(BM_Flash512kJedecLpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flash256kJedecIsa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save512k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashService512k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
