// The toggle-bit poll loops of PROMBURN.COM, run by promburn-dos itself.
//
// Most of a flash is the program polling one flash address while the part
// is busy: a loop of two reads, a test and a count (platform/dos's
// FarToggleSettles, inline wherever it is used):
//
//   head: mov  r8, fs:[r32]      (64 67 8A modrm)
//         xor  r8, fs:[r32]      (64 67 32 modrm)
//         test r8, 40h           (A8 40, or F6 C0+r 40)
//         jz   exit              (74 04)
//         dec  count             (66 48+r)
//         jnz  head              (75 rel8)
//   exit:
//
// Under Unicorn each of the two reads costs about 500 host instructions of
// its memory-mapped path. At the loop's head a code hook makes the polls
// of the whole wait instead: the same machine reads in the same order,
// each with its --report cycle, and the instructions and blocks that the
// emulator would have counted, block by block, with the budget checked
// where it would have been; then the registers the loop leaves (the 8-bit
// register with the last poll's xor, the count, the flags) and the exit.
// A wait that the budget or a machine fault ends stops where the emulator
// would have stopped. So the trace, the console, the flash and the report
// are those of the emulated loop; tests/dos pins this against runs with
// --emulate-polls, which leaves every poll to the emulator.
//
// The loops are found by their bytes in the functions of the map, not by
// name: a loop that the compiler laid out otherwise is simply emulated.
#ifndef PROMBURN_TOOLS_DOS_POLL_LOOP_H
#define PROMBURN_TOOLS_DOS_POLL_LOOP_H

#include <cstdint>
#include <vector>

#include "tools/dos/function_map.h"

namespace promburn_dos {

struct PollLoop {
  uint32_t head = 0;    // offset in the program segment of the first read
  uint32_t count = 0;   // offset of the dec, the second block of a poll
  uint32_t exit = 0;    // offset after the jnz
  uint8_t value = 0;    // register number (0 to 3: AL, CL, DL, BL) of the reads
  uint8_t address = 0;  // register number of the 32-bit offset
  uint8_t left = 0;     // register number of the 32-bit count
};

// The loops in the functions of com (loaded at offset 100h of the program
// segment).
std::vector<PollLoop> FindPollLoops(const std::vector<uint8_t>& com,
                                    const std::vector<Range>& code);

}  // namespace promburn_dos

#endif
