// The command-line parser, with the OEM number of the DOS version query.
//
// Input: the OEM number (1 byte), then the command tail's characters (at most
// 255; DOS hands a program at most 126 and a CR, and the parser must not read
// past its 126 whatever length it is given). The tail and its CR sit in a
// buffer of exactly that size, so that a read past the CR is an ASan report.
//
// Checked after the parse: OptionFlags holds only command bits; the name is
// the first word as typed, at most 63 characters and NUL-terminated; the MAC
// code record keeps its signature and a length it can hold. Then the program
// runs with that tail on a bare board (no PCI bus, no firmware, an empty
// drive), where every command line must end the run cleanly with exit code 1:
// no host fault, no wait for a key, no flash.
#include <cstring>
#include <memory>
#include <string>

#include "base/run_state.h"
#include "fuzz/fuzz_input.h"
#include "platform/sim/native_run.h"
#include "run/command_line.h"
#include "sim/board_profile.h"
#include "sim/machine.h"

namespace {

const uint16_t kCommandBits = 0x3FFF;

bool EndsName(uint8_t ch) { return ch == ' ' || ch == 0x0D || ch == '/'; }

void CheckParse(uint8_t oem, const uint8_t* chars, uint8_t length) {
  fuzz::Check((g_run.optionFlags & ~kCommandBits) == 0, "option bits outside the command table");

  const size_t nameEnd = strnlen(g_run.romFileName, kRomFileNameSize);
  fuzz::Check(nameEnd < kRomFileNameSize, "romFileName not NUL-terminated");
  // The name as typed: the characters from the start position up to the
  // first blank, CR or '/', cut at 63. Tails under 2 characters have none.
  const uint8_t seen = length < kMaxCommandTailChars ? length : kMaxCommandTailChars;
  size_t expected = 0;
  if (seen >= 2) {
    const size_t start = oem == 0xFF ? 1 : 0;
    while (start + expected < seen && !EndsName(chars[start + expected]) &&
           expected < kMaxRomFileNameChars)
      ++expected;
    fuzz::Check(std::memcmp(g_run.romFileName, chars + start, expected) == 0,
                "romFileName is not the first word of the tail");
  }
  fuzz::Check(g_run.romFileName[expected] == 0, "romFileName longer than the first word");

  fuzz::Check(std::memcmp(g_run.pendingMacCode, "$MA", 3) == 0, "MAC record signature changed");
  const uint8_t recordLength = g_run.pendingMacCode[3];
  fuzz::Check(recordLength >= 4 && recordLength <= kMacRecordSize,
              "MAC record length " + std::to_string(recordLength) + " outside 4..32");
}

sim::Machine& BareBoard() {
  static sim::Machine machine(sim::LoadBuiltinProfile("bare-rom"));
  return machine;
}

void CheckRun(uint8_t oem, const uint8_t* chars, uint8_t length) {
  if (length > kMaxCommandTailChars) length = kMaxCommandTailChars;
  sim::Machine& m = BareBoard();
  fuzz::Check(m.dos().setTail(std::string(reinterpret_cast<const char*>(chars), length)),
              "the DOS model refused a tail of at most 126 characters");
  m.dos().setOem(oem);
  const sim::RunResult r = sim::RunNative(m);
  fuzz::Show(m.dos().console(), r.status, r.error);
  fuzz::Check(r.error.empty(), "host fault: " + r.error);
  fuzz::Check(r.status == 1, "exit status " + std::to_string(r.status) + " on a bare board");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t oem = in.byte();
  const std::vector<uint8_t> chars = in.bytes(255);
  const uint8_t length = static_cast<uint8_t>(chars.size());
  std::unique_ptr<uint8_t[]> tail(new uint8_t[length + 1]);
  if (length != 0) std::memcpy(tail.get(), chars.data(), length);
  tail[length] = 0x0D;

  ResetRunState();
  ParseCommandLine(length, tail.get(), oem);
  CheckParse(oem, tail.get(), length);
  CheckRun(oem, tail.get(), length);
  return 0;
}
