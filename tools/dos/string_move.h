// The string moves of PROMBURN.COM, made by promburn-dos itself.
//
// The program copies within conventional memory with one string move: the
// image into its DOS block, and back 4 KB at a time, and its buffers. Under
// Unicorn each byte of a rep movsb is an iteration of its own, a read and a
// write through the memory-mapped path, so a flash spends a fifth of its
// time there. The move is
//
//   [segment] addr32 rep movsb      (prefixes 26/2E/36/3E/64/65, 67, F3 in
//                                    any order, then A4)
//
// and at its address a code hook makes the whole move itself when every
// byte it reads and writes lies in conventional memory, below A0000h, and
// every byte it writes above the program's code (where the emulator would
// fault: see tools/dos/emulator.cpp), going forward (DF clear), the budget
// far enough, and --hostile limits off. It copies the bytes in the order
// the instruction does, sets ECX, ESI and EDI as its last iteration leaves
// them, and counts the iterations as the block hook counts them: each one
// after the first is a block of one instruction. Conventional memory is not
// traced and holds no device, so the trace, the console, the flash and the
// report are those of the emulated move; tests/dos pins this against runs
// with --emulate-copies, which leaves every move to the emulator.
//
// The moves are found by their bytes in the functions of the map: a byte
// run that only looks like one is never the start of an instruction that
// runs, so its hook never fires.
#ifndef PROMBURN_TOOLS_DOS_STRING_MOVE_H
#define PROMBURN_TOOLS_DOS_STRING_MOVE_H

#include <cstdint>
#include <vector>

#include "tools/dos/function_map.h"

namespace promburn_dos {

struct StringMove {
  uint32_t head = 0;  // offset in the program segment of its first prefix
  // The segment register of the source, by its 8086 number (ES 0, CS 1,
  // SS 2, DS 3, FS 4, GS 5); DS when no prefix names one.
  uint8_t source = 3;
};

// The moves in the functions of com (loaded at offset 100h of the program
// segment).
std::vector<StringMove> FindStringMoves(const std::vector<uint8_t>& com,
                                        const std::vector<Range>& code);

}  // namespace promburn_dos

#endif
