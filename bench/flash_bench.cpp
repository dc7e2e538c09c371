// Host time of whole program runs on simulated boards: a full flash of a
// sample image and a save, through the native build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace {

void RunOnBoard(benchmark::State& state, const char* board, uint32_t size, char sizeCode,
                const char* tail, int expectedStatus) {
  const std::vector<uint8_t> image = sim::GenerateBiosImage(size, sizeCode, '0', 1);
  const sim::BoardProfile profile = sim::LoadBuiltinProfile(board);
  for (auto _ : state) {
    sim::Machine machine(profile);
    machine.dos().addFile("BIOS.ROM", image);
    machine.dos().setTail(tail);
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

}  // namespace

BENCHMARK(BM_Flash512kJedecLpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flash256kJedecIsa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save512k)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
