// The poll loops of PROMBURN.COM, run by promburn-dos itself.
//
// Most of a flash is the program polling one flash address while the part
// is busy. The toggle-bit wait is a loop of two reads, a test and a count
// (platform/dos's FarToggleSettles, inline wherever it is used):
//
//   head: mov  r8, fs:[r32]      (64 67 8A modrm)
//         xor  r8, fs:[r32]      (64 67 32 modrm)
//         test r8, 40h           (A8 40, or F6 C0+r 40)
//         jz   exit              (74 04)
//         dec  count             (66 48+r)
//         jnz  head              (75 rel8)
//   exit:
//
// The firmware hub's status wait (FarStatusReady) has fixed registers:
//
//   head: mov  fs:[ebx], cl      (64 67 88 0B)  the command
//         out  0E0h, al          (E6 E0)        twice, AL = 0
//         mov  dl, fs:[ebx]      (64 67 8A 13)  the status
//         test dl, 80h           (F6 C2 80)
//         jnz  exit              (75 04)
//         dec  esi               (66 4E)
//         jnz  head              (75 EB)
//   exit:
//
// Under Unicorn each bus cycle costs about 500 host instructions of its
// memory-mapped path. At the loop's head a code hook makes the polls that
// the machine says cannot end the wait (the part busy through them, the
// budgets far enough) itself: the same machine cycles in the same order,
// each with its --report cycle, and the instructions and blocks that the
// emulator would have counted. The CPU then goes on at the head with the
// count the polls left; the poll that ends the wait, and every other way
// out of it, stay emulated. So the trace, the console, the flash and the
// report are those of the emulated loop; tests/dos pins this against runs
// with --emulate-polls, which leaves every poll to the emulator
// (tools/dos/emulator.cpp, runPolls).
//
// The drivers' program loops have the wait inside them, with fixed
// registers. The JEDEC one (FarJedecProgram):
//
//   top:  mov  byte fs:[edi], AAh    (64 67 C6 07 AA)  the unlock cycles
//         mov  byte fs:[edx], 55h    (64 67 C6 02 55)
//         mov  byte fs:[edi], A0h    (64 67 C6 07 A0)  the program command
//         mov  al, [esi]             (67 8A 06)        the byte
//         mov  fs:[ebx], al          (64 67 88 03)
//         mov  ecx, [esp+polls]      (67 66 8B 0C 24, or 4C 24 disp8)
//   head: the toggle wait, AL, [EBX], ECX
//   exit: test ecx, ecx              (66 85 C9)
//         jz   end                   (74 rel8)
//         inc  ebx                   (66 43)
//         inc  esi                   (66 46)
//         cmp  esi, [esp+end]        (67 66 3B 34 24, or 74 24 disp8)
//         jne  top                   (75 rel8)
//   end:
//
// The sector-protected one (FarSdpProgram) has one command cycle for the
// three, 10h at the byte's address: its top is
//
//   top:  mov  byte fs:[ebx], 10h    (64 67 C6 03 10)
//         mov  al, [esi] / mov fs:[ebx], al / mov ecx, [esp+polls]
//
// and the firmware hub's (FarProgramWithStatus), the same shape with the
// count in ESI and the bytes at EDI:
//
//   top:  mov  dl, [edi]             (67 8A 17)        the byte
//         mov  fs:[ebx], ch          (64 67 88 2B)     the program command
//         out  0E0h, al              (E6 E0)           twice, AL = 0
//         mov  fs:[ebx], dl          (64 67 88 13)
//         out  0E0h, al              (E6 E0)           twice
//         mov  esi, [esp+polls]      (67 66 8B 34 24, or 74 24 disp8)
//   head: the status wait
//   exit: test esi, esi / jz end / inc ebx / inc edi / cmp edi, [esp+end] /
//         jne top
//
// There the hook goes on past the wait: the poll that ends it, the next
// byte's program cycles and that byte's wait, byte after byte, while
// every way the next poll can go leads back to the head (the count above
// 1, and a byte after the current one), so that the CPU always goes on at
// the head of a wait. The last byte's wait is made as any other.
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
  enum Kind : uint8_t { kToggle, kStatus };
  Kind kind = kToggle;
  uint32_t head = 0;   // offset in the program segment of the first cycle
  uint32_t count = 0;  // offset of the dec, the second block of a poll
  uint32_t exit = 0;   // offset after the jnz
  // Register numbers (EAX 0, ECX 1, EDX 2, EBX 3, ..., EDI 7): the 8-bit
  // register of the reads (AL to BL), the 32-bit offset and the 32-bit
  // count; the status wait's command (CL) and delay byte (AL) are fixed.
  uint8_t value = 0;
  uint8_t address = 0;
  uint8_t left = 0;
  // The wait of a program loop (which one), the offsets of the loop's top
  // and of its end, and the ESP displacements of its two stack operands.
  enum Program : uint8_t { kPlain, kJedec, kSdp, kHub };
  Program program = kPlain;
  uint32_t top = 0;
  uint32_t end = 0;
  uint8_t pollsAt = 0;  // the wait's count, loaded before each wait
  uint8_t endAt = 0;    // the end of the source's offsets
};

// The loops in the functions of com (loaded at offset 100h of the program
// segment).
std::vector<PollLoop> FindPollLoops(const std::vector<uint8_t>& com,
                                    const std::vector<Range>& code);

}  // namespace promburn_dos

#endif
