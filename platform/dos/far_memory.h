// Single accesses through FS at segment:offset, the only way the DOS build
// reaches memory outside its own segment. With segment 0 and a 32-bit offset
// they reach any physical byte once FS carries a 4 GB limit (flat mode, see
// PlatformLoadFlatSegments). Each is exactly one access of its width.
//
// FS belongs to these accesses alone: the compiled code never uses it (no
// thread-local storage, no stack protector), so each access loads it and
// none restores it. Loading it every time also means that a DOS or BIOS call
// that changed it does no harm.
#ifndef PROMBURN_PLATFORM_DOS_FAR_MEMORY_H
#define PROMBURN_PLATFORM_DOS_FAR_MEMORY_H

#include <stdint.h>

inline uint8_t FarRead8(uint16_t segment, uint32_t offset) {
  uint8_t value;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movb %%fs:(%[off]), %[val]"
      : [val] "=q"(value)
      : [seg] "r"(segment), [off] "r"(offset)
      : "memory");
  return value;
}

inline uint16_t FarRead16(uint16_t segment, uint32_t offset) {
  uint16_t value;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movw %%fs:(%[off]), %[val]"
      : [val] "=r"(value)
      : [seg] "r"(segment), [off] "r"(offset)
      : "memory");
  return value;
}

inline uint32_t FarRead32(uint16_t segment, uint32_t offset) {
  uint32_t value;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movl %%fs:(%[off]), %[val]"
      : [val] "=r"(value)
      : [seg] "r"(segment), [off] "r"(offset)
      : "memory");
  return value;
}

inline void FarWrite8(uint16_t segment, uint32_t offset, uint8_t value) {
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movb %[val], %%fs:(%[off])"
      :
      : [seg] "r"(segment), [off] "r"(offset), [val] "q"(value)
      : "memory");
}

inline void FarWrite32(uint16_t segment, uint32_t offset, uint32_t value) {
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movl %[val], %%fs:(%[off])"
      :
      : [seg] "r"(segment), [off] "r"(offset), [val] "r"(value)
      : "memory");
}

// The toggle-bit wait at segment:offset (see PhysToggleSettles), maxPolls
// at least 1: FS is loaded once, and each poll is a read, a read that
// compares (xor with memory), a test of bit 6 and the count. Plain jumps,
// not loopnz: a CPU emulator chains its translated blocks across them.
inline bool FarToggleSettles(uint16_t segment, uint32_t offset, uint32_t maxPolls) {
  uint32_t left = maxPolls;    // still 1 or more when the bit settled
  uint32_t scratch = segment;  // the segment, then each poll's reads
  asm volatile(
      "movw %w[s], %%fs\n"
      "1:\n\t"
      "movb %%fs:(%[off]), %b[s]\n\t"
      "xorb %%fs:(%[off]), %b[s]\n\t"
      "testb $0x40, %b[s]\n\t"
      "jz 2f\n\t"
      "decl %[left]\n\t"
      "jnz 1b\n"
      "2:"
      : [s] "+q"(scratch), [left] "+r"(left)
      : [off] "r"(offset)
      : "cc", "memory");
  return left != 0;
}

// The status wait's loop, labels 1 (its head) and 2 (its end): the
// command's write, the two delay-port writes of 00h, the status read, a
// test of bit 7 and the count. CL holds the command, EBX the offset, AL 0,
// ESI the count; DL takes the status. One text for every copy, so that each
// is the same bytes (promburn-dos knows them, tools/dos/poll_loop.h).
#define PROMBURN_STATUS_WAIT_LOOP \
  "1:\n\t"                        \
  "movb %%cl, %%fs:(%%ebx)\n\t"   \
  "outb %%al, $0xe0\n\t"          \
  "outb %%al, $0xe0\n\t"          \
  "movb %%fs:(%%ebx), %%dl\n\t"   \
  "testb $0x80, %%dl\n\t"         \
  "jnz 2f\n\t"                    \
  "decl %%esi\n\t"                \
  "jnz 1b\n"                      \
  "2:"

// The status wait at segment:offset (see PhysStatusReady), maxPolls at
// least 1: FS is loaded once, and each poll is the command's write, the two
// delay-port writes of 00h, the status read, a test of bit 7 and the count.
// The registers are fixed so that the loop has one form wherever it is
// inlined (promburn-dos knows it by its bytes, tools/dos/poll_loop.h).
inline bool FarStatusReady(uint16_t segment, uint32_t offset, uint8_t command, uint32_t maxPolls,
                           uint8_t* status) {
  uint32_t left = maxPolls;  // still 1 or more when the part was ready
  uint32_t zero = 0;         // the delay writes' byte
  uint8_t last = *status;
  asm volatile("movw %w[seg], %%fs\n" PROMBURN_STATUS_WAIT_LOOP
               : "+S"(left), "+d"(last)
               : [seg] "r"(segment), "b"(offset), "c"(command), "a"(zero)
               : "cc", "memory");
  *status = last;
  return left != 0;
}

// The rest of a toggle-bit program loop after its command cycles (label 3
// at its top): the byte from DS:ESI to FS:[EBX], the toggle-bit wait (AL,
// [EBX], ECX) and the step to the next byte up to [end]. One text for the
// JEDEC and the sector-protected loops, so that both are the bytes
// promburn-dos knows (tools/dos/poll_loop.h).
#define PROMBURN_TOGGLE_PROGRAM_REST \
  "movb (%%esi), %%al\n\t"           \
  "movb %%al, %%fs:(%%ebx)\n\t"      \
  "movl %[polls], %%ecx\n"           \
  "1:\n\t"                           \
  "movb %%fs:(%%ebx), %%al\n\t"      \
  "xorb %%fs:(%%ebx), %%al\n\t"      \
  "testb $0x40, %%al\n\t"            \
  "jz 2f\n\t"                        \
  "decl %%ecx\n\t"                   \
  "jnz 1b\n"                         \
  "2:\n\t"                           \
  "testl %%ecx, %%ecx\n\t"           \
  "jz 4f\n\t"                        \
  "incl %%ebx\n\t"                   \
  "incl %%esi\n\t"                   \
  "cmpl %[end], %%esi\n\t"           \
  "jne 3b\n"                         \
  "4:"

// The JEDEC byte program over count bytes (at least 1) from source (in the
// program's segment, DS) to the flat address at upward (FS = 0, in flat
// mode): for each, the unlock cycles at unlock1 and unlock2, A0h at
// unlock1, the byte (AL) at its address (EBX), then the toggle-bit wait of
// FarToggleSettles, its loop in the build's own form (AL, [EBX], ECX) that
// promburn-dos knows; the next byte only when the bit settled.
inline bool FarJedecProgram(uint32_t unlock1, uint32_t unlock2, uint32_t at, const uint8_t* source,
                            uint32_t count, uint32_t maxPolls) {
  uint32_t left = 0;     // the wait's count: 0 after one that never settled
  uint32_t scratch = 0;  // FS, then each byte and each poll's reads
  uint32_t from = reinterpret_cast<uint32_t>(source);
  const uint32_t end = from + count;
  asm volatile(
      "movw %%ax, %%fs\n"
      "3:\n\t"
      "movb $0xaa, %%fs:(%%edi)\n\t"
      "movb $0x55, %%fs:(%%edx)\n\t"
      "movb $0xa0, %%fs:(%%edi)\n\t" PROMBURN_TOGGLE_PROGRAM_REST
      : "=&c"(left), "+a"(scratch), "+b"(at), "+S"(from)
      : "D"(unlock1), "d"(unlock2), [polls] "m"(maxPolls), [end] "m"(end)
      : "cc", "memory");
  return left != 0;
}

// The sector-protected part's byte program, the same loop as FarJedecProgram
// with one command cycle for the three: 10h at the byte's address (EBX).
inline bool FarSdpProgram(uint32_t at, const uint8_t* source, uint32_t count, uint32_t maxPolls) {
  uint32_t left = 0;     // the wait's count: 0 after one that never settled
  uint32_t scratch = 0;  // FS, then each byte and each poll's reads
  uint32_t from = reinterpret_cast<uint32_t>(source);
  const uint32_t end = from + count;
  asm volatile(
      "movw %%ax, %%fs\n"
      "3:\n\t"
      "movb $0x10, %%fs:(%%ebx)\n\t" PROMBURN_TOGGLE_PROGRAM_REST
      : "=&c"(left), "+a"(scratch), "+b"(at), "+S"(from)
      : [polls] "m"(maxPolls), [end] "m"(end)
      : "cc", "memory");
  return left != 0;
}

// The firmware hub's byte program over count bytes (at least 1) from
// source (in the program's segment, DS) to the flat address at upward (FS
// = 0, in flat mode): for each, first (CH) and the byte (DL) at its
// address, each followed by two delay-port writes of 00h, then the status
// wait of FarStatusReady, its loop byte for byte (promburn-dos knows it
// so); the next byte only when the wait ended ready.
inline bool FarProgramWithStatus(uint32_t at, const uint8_t* source, uint32_t count, uint8_t first,
                                 uint8_t command, uint32_t maxPolls, uint8_t* status) {
  uint32_t left = 0;  // the wait's count: 0 after one that ran out
  uint32_t zero = 0;  // FS and the delay writes' byte
  uint32_t from = reinterpret_cast<uint32_t>(source);
  const uint32_t end = from + count;
  uint8_t last = *status;
  asm volatile(
      "movw %%ax, %%fs\n"
      "3:\n\t"
      "movb (%%edi), %%dl\n\t"
      "movb %%ch, %%fs:(%%ebx)\n\t"
      "outb %%al, $0xe0\n\t"
      "outb %%al, $0xe0\n\t"
      "movb %%dl, %%fs:(%%ebx)\n\t"
      "outb %%al, $0xe0\n\t"
      "outb %%al, $0xe0\n\t"
      "movl %[polls], %%esi\n" PROMBURN_STATUS_WAIT_LOOP
      "\n\t"
      "testl %%esi, %%esi\n\t"
      "jz 4f\n\t"
      "incl %%ebx\n\t"
      "incl %%edi\n\t"
      "cmpl %[end], %%edi\n\t"
      "jne 3b\n"
      "4:"
      : "=&S"(left), "+d"(last), "+b"(at), "+D"(from)
      : "c"(static_cast<uint32_t>(first) << 8 | command),
        "a"(zero), [polls] "m"(maxPolls), [end] "m"(end)
      : "cc", "memory");
  *status = last;
  return left != 0;
}

// count bytes from segment:offset upward into dest (in the program's own
// segment, ES): one byte read per byte, in ascending order, by one string
// move with FS as its source.
inline void FarReadBlock(uint16_t segment, uint32_t offset, void* dest, uint16_t count) {
  uint32_t source = offset;
  uint32_t target = reinterpret_cast<uint32_t>(dest);
  uint32_t left = count;
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "rep movsb %%fs:(%%esi), %%es:(%%edi)"
      : "+S"(source), "+D"(target), "+c"(left)
      : [seg] "r"(segment)
      : "memory");
}

#endif
