// The BIOS identity check (K) over arbitrary ROM files and BIOS segments.
//
// Input:
//   byte 0      a DOS fault: bits 0-1 = 0 none, 1 the Nth read fails, 2 the
//               Nth read is short, 3 the Nth open fails
//   byte 1      N (1-based; 0 = never)
//   byte 2, 3   the file starts with (byte 2) KB of the value byte 3
//   placements  into the running BIOS segment (fuzz_input.h)
//   the rest    the rest of the file
// The program runs " BIOS.ROM /K /O" on a bare board (no PCI bus): after the
// check the direct path ends at the chipset step, so every run ends with
// exit code 1 and no host fault. Without a DOS fault the outcome must be the
// one the rules give: the first "_TG_" at a multiple of 4 below FFFCh, the
// first whole aligned word of the file that equals its version id, the
// release digits (past the file's end taken as '0') compared unsigned.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "fuzz/fuzz_input.h"
#include "platform/sim/native_run.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace {

const uint32_t kSegment = 0xF0000;

enum class Outcome { kTagNotFound, kVersionNotFound, kOlder, kPass };

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Release(uint8_t d1, uint8_t d2, uint8_t d3) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d1 - '0') * 100 +
                               static_cast<uint8_t>(d2 - '0') * 10 +
                               static_cast<uint8_t>(d3 - '0'));
}

Outcome Expected(const uint8_t* segment, const std::vector<uint8_t>& file) {
  uint32_t tag = 0;
  while (tag < 0xFFFC && std::memcmp(segment + tag, "_TG_", 4) != 0) tag += 4;
  if (tag >= 0xFFFC) return Outcome::kTagNotFound;
  const uint16_t record = static_cast<uint16_t>(tag + 4);
  const uint32_t version = Le32(segment + record);
  const uint16_t running = Release(segment[static_cast<uint16_t>(record + 5)],
                                   segment[static_cast<uint16_t>(record + 6)],
                                   segment[static_cast<uint16_t>(record + 7)]);
  size_t at = 0;
  while (at + 4 <= file.size() && Le32(file.data() + at) != version) at += 4;
  if (at + 4 > file.size()) return Outcome::kVersionNotFound;
  uint8_t digits[3];
  for (size_t i = 0; i < 3; ++i) digits[i] = at + 5 + i < file.size() ? file[at + 5 + i] : '0';
  return Release(digits[0], digits[1], digits[2]) < running ? Outcome::kOlder : Outcome::kPass;
}

std::string Text(const char* message) {
  const std::string s(message);
  return s.substr(0, s.size() - 1);  // without its '$'
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// One machine serves every input. The run writes nothing to the flash or the
// BIOS segment, so each input only puts its bytes over the segment as the
// board booted it.
struct Board {
  Board()
      : machine(sim::LoadBuiltinProfile("bare-rom")),
        booted(machine.conventional() + kSegment, machine.conventional() + kSegment + 0x10000) {
    machine.dos().setTail(" BIOS.ROM /K /O");
  }
  sim::Machine machine;
  const std::vector<uint8_t> booted;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board board;
  sim::Machine& m = board.machine;
  fuzz::Input in(data, size);

  sim::DosFaults faults;
  const uint8_t faultKind = in.byte() & 3;
  const uint8_t n = in.byte();
  if (faultKind == 1) faults.readFailAt = n;
  if (faultKind == 2) faults.shortReadAt = n;
  if (faultKind == 3) faults.openFailAt = n;
  const size_t padKb = in.byte();
  std::vector<uint8_t> file(padKb * 1024, in.byte());

  uint8_t* segment = m.conventional() + kSegment;
  std::copy(board.booted.begin(), board.booted.end(), segment);
  fuzz::PlaceInSegment(in, segment);
  const std::vector<uint8_t> rest = in.rest();
  file.insert(file.end(), rest.begin(), rest.end());
  m.dos().addFile("BIOS.ROM", file);
  m.dos().setFaults(faults);

  const sim::RunResult r = sim::RunNative(m);
  fuzz::Show(m.dos().console(), r.status, r.error);
  fuzz::Check(r.error.empty(), "host fault: " + r.error);
  fuzz::Check(r.status == 1, "exit status " + std::to_string(r.status) + " on a bare board");
  if (faults.readFailAt != 0 || faults.shortReadAt != 0 || faults.openFailAt != 0) return 0;

  const std::string& console = m.dos().console();
  const std::string tagNotFound = Text(kMsgBiosTagNotFound);
  const std::string versionNotFound = Text(kMsgBiosVersionIdNotFound);
  const std::string older = Text(kMsgBiosFileOlder);
  switch (Expected(segment, file)) {
    case Outcome::kTagNotFound:
      fuzz::Check(EndsWith(console, tagNotFound), "expected the tag message");
      break;
    case Outcome::kVersionNotFound:
      fuzz::Check(EndsWith(console, versionNotFound), "expected the version id message");
      break;
    case Outcome::kOlder:
      fuzz::Check(EndsWith(console, older), "expected the older-file message");
      break;
    case Outcome::kPass:
      fuzz::Check(console.find(tagNotFound) == std::string::npos &&
                      console.find(versionNotFound) == std::string::npos &&
                      console.find(older) == std::string::npos,
                  "the check failed a file it should pass");
      break;
  }
  return 0;
}
