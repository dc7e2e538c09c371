// The string moves of PROMBURN.COM, made by promburn-dos itself.
//
// The program copies with one string move: the image into its DOS block
// and back 4 KB at a time, and the flash into a buffer for the verify.
// Under Unicorn each byte of a rep movsb is an iteration of its own, a
// read and a write through the memory-mapped path. The move is
//
//   [segment] [addr32] rep movsb    (prefixes 26/2E/36/3E/64/65, 67, F3 in
//                                    any order, then A4)
//
// with 32-bit ECX, ESI and EDI, or without the addr32 prefix CX, SI and DI
// (the compiler's own copies), a move that would wrap at 64 KB left to the
// emulator;
//
// and at the block of its second iteration (the first ran in the block
// before it) the block hook has promburn-dos make the rest when every byte
// it writes lies in conventional memory above the program's code (where
// the emulator would fault: see tools/dos/emulator.cpp), every byte it
// reads lies in conventional memory or every one on the bus from A0000h
// up, it goes forward (DF clear), the budget allows all of it and
// --hostile limits is off. Conventional memory is copied; each byte of the
// bus is one byte cycle of the machine, made as the emulator's callback
// makes it (traced, counted for --report, a fault of the machine ending
// the move there). ECX, ESI and EDI are left as the last iteration leaves
// them, and each iteration is counted as the block hook counts it, a block
// of one instruction. So the trace, the console, the flash and the report
// are those of the emulated move; tests/dos pins this against runs with
// --emulate-copies, which leaves every move to the emulator.
//
// The moves are found by their bytes in the functions of the map: a byte
// run that only looks like one is never the start of a block that runs.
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
  bool address32 = true;  // ECX, ESI, EDI; else CX, SI, DI
};

// The moves in the functions of com (loaded at offset 100h of the program
// segment).
std::vector<StringMove> FindStringMoves(const std::vector<uint8_t>& com,
                                        const std::vector<Range>& code);

}  // namespace promburn_dos

#endif
