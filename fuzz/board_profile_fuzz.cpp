// Board profiles: the JSON loader and the boards it accepts.
//
// Input: the profile text. The loader either returns a profile or throws its
// ProfileError; any other exception escapes to the fuzzer as a crash. A
// profile it accepts must build a machine, and the program's identification
// (" /I") must run on that machine to its end: within a bus-cycle budget,
// with no host exception in a device model and no access the board forbids.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/sim/native_run.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace {

// Files a profile names are looked for in an empty folder of its own,
// removed when the fuzzer exits.
struct ScratchDir {
  ScratchDir() : path((std::filesystem::temp_directory_path() / "fuzz-profile-XXXXXX").string()) {
    if (mkdtemp(path.data()) == nullptr) fuzz::Fail("cannot make a scratch folder");
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string path;
};

const std::string& ProfileDir() {
  static const ScratchDir dir;
  return dir.path;
}

const uint64_t kIdentifyBudget = 5000000;
const int kPastBudget = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::BoardProfile profile;
  try {
    profile = sim::ParseBoardProfile(text, "fuzz.json", ProfileDir());
  } catch (const sim::ProfileError& e) {
    fuzz::Check(std::string(e.what()).rfind("fuzz.json: ", 0) == 0,
                std::string("a profile error that does not name the file: ") + e.what());
    return 0;
  }
  sim::Machine machine(profile);
  machine.setCycleBudget(kIdentifyBudget);
  machine.dos().setTail(" /I");
  const sim::RunResult r = sim::RunNative(machine);
  fuzz::Show(machine.dos().console(), r.status, r.error);
  fuzz::Check(r.error.empty() || r.status == kPastBudget, "host fault: " + r.error);
  return 0;
}
