// DOS (int 21h) and video BIOS (int 10h) services on a real PC.
//
// The program is a tiny-model .COM: CS = DS = ES = SS, and a data pointer's
// low 16 bits are its offset in that segment. Every int 21h call reports
// failure in the carry flag.
//
// Each call goes through promburn_int21 or promburn_int10 (flat_switch.S),
// which keep what the compiled code holds across it; EAX, EBX, ECX and EDX
// come back as the service left them, so each asm names all four, as
// operands or clobbers.
#include "base/dos_services.h"

#include "base/run_state.h"
#include "platform/dos/far_memory.h"

// The program segment prefix at offset 0 of the segment (linker script).
extern "C" volatile uint8_t promburn_psp[256];
// The XMS driver's entry point, offset then segment (flat_switch.S).
extern "C" uint16_t promburn_xms_entry[2];

namespace dos {
namespace {

inline uint16_t Offset16(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uint32_t>(p));
}

// int 21h with AX, BX, CX, DX; returns the carry flag and AX.
inline bool Dos21(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t* axOut) {
  bool carry;
  uint16_t a = ax;
  asm volatile("callw promburn_int21"
               : "+a"(a), "=@ccc"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
               :
               : "memory");
  if (axOut != nullptr) *axOut = a;
  return !carry;
}

// int 10h (some video BIOSes change BP, SI and DI: the gate keeps them).
inline void Video10(uint16_t ax, uint16_t bx, uint16_t* cx, uint16_t* dx) {
  asm volatile("callw promburn_int10"
               : "+a"(ax), "+b"(bx), "+c"(*cx), "+d"(*dx)
               :
               : "memory", "cc");
}

}  // namespace

uint8_t CommandTailLength() { return promburn_psp[0x80]; }

// Past the tail's 127 bytes (81h-FFh) lies the program itself: 0 there.
uint8_t CommandTailChar(uint8_t i) { return i < 127 ? promburn_psp[0x81 + i] : 0; }

void WriteChar(uint8_t ch) { Dos21(0x0200, 0, 0, ch, nullptr); }

void WriteText(const char* text) { Dos21(0x0900, 0, 0, Offset16(text), nullptr); }

uint8_t ReadKey() {
  uint16_t ax = 0;
  Dos21(0x0800, 0, 0, 0, &ax);
  return static_cast<uint8_t>(ax);
}

uint8_t OemNumber() {
  uint16_t ax = 0x3000;
  uint16_t bx = 0;
  uint16_t cx = 0;
  asm volatile("callw promburn_int21" : "+a"(ax), "+b"(bx), "+c"(cx) : : "edx", "memory", "cc");
  return static_cast<uint8_t>(bx >> 8);
}

bool CreateFile(const char* name, uint16_t* handle) {
  uint16_t ax = 0;
  if (!Dos21(0x3c00, 0, 0, Offset16(name), &ax)) return false;
  *handle = ax;
  return true;
}

bool CreateNewFile(const char* name, uint16_t* handle, uint16_t* error) {
  uint16_t ax = 0;
  if (!Dos21(0x5b00, 0, 0, Offset16(name), &ax)) {
    *error = ax;
    return false;
  }
  *handle = ax;
  return true;
}

bool DeleteFile(const char* name, uint16_t* error) {
  uint16_t ax = 0;
  if (Dos21(0x4100, 0, 0, Offset16(name), &ax)) return true;
  *error = ax;
  return false;
}

bool RenameFile(const char* from, const char* to) {
  uint16_t ax = 0x5600;
  uint16_t dx = Offset16(from);
  uint16_t di = Offset16(to);
  bool carry;
  // ES:DI names the new name; in a .COM ES is the program's segment, but it
  // is set here rather than assumed.
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "callw promburn_int21\n\t"
      "popw %%es"
      : "+a"(ax), "=@ccc"(carry), "+d"(dx), "+D"(di)
      :
      : "ebx", "ecx", "memory");
  return !carry;
}

bool OpenFile(const char* name, uint16_t* handle) {
  uint16_t ax = 0;
  if (!Dos21(0x3d00, 0, 0, Offset16(name), &ax)) return false;
  *handle = ax;
  return true;
}

bool CloseFile(uint16_t handle) { return Dos21(0x3e00, handle, 0, 0, nullptr); }

bool ReadFile(uint16_t handle, void* buffer, uint16_t count, uint16_t* got) {
  uint16_t ax = 0;
  if (!Dos21(0x3f00, handle, count, Offset16(buffer), &ax)) return false;
  if (got != nullptr) *got = ax;
  return true;
}

// DOS reports a full disk as a short count with the carry clear; a short
// write is a failed write here, so that a save never ends in a truncated
// file reported as written.
bool WriteFile(uint16_t handle, const void* buffer, uint16_t count) {
  uint16_t ax = 0;
  if (!Dos21(0x4000, handle, count, Offset16(buffer), &ax)) return false;
  return ax == count;
}

bool SeekFile(uint16_t handle, uint8_t mode, uint32_t offset, uint32_t* position) {
  uint16_t ax = static_cast<uint16_t>(0x4200 | mode);
  uint16_t bx = handle;
  uint16_t cx = static_cast<uint16_t>(offset >> 16);
  uint16_t dx = static_cast<uint16_t>(offset);
  bool carry;
  asm volatile("callw promburn_int21"
               : "+a"(ax), "=@ccc"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
               :
               : "memory");
  if (carry) return false;
  *position = (static_cast<uint32_t>(dx) << 16) | ax;
  return true;
}

bool ReadFileToSegment(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count,
                       uint16_t* got) {
  uint16_t ax = 0x3f00;
  uint16_t bx = handle;
  uint16_t cx = count;
  uint16_t dx = offset;
  bool carry;
  // DS names the block only for the call; nothing else is addressed meanwhile.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w[seg], %%ds\n\t"
      "callw promburn_int21\n\t"
      "popw %%ds"
      : "+a"(ax), "=@ccc"(carry), "+b"(bx), "+c"(cx), "+d"(dx)
      : [seg] "S"(segment)
      : "memory");
  if (carry) return false;
  if (got != nullptr) *got = ax;
  return true;
}

bool ResizeProgramBlock(uint16_t paragraphs) {
  uint16_t ax = 0x4a00;
  uint16_t bx = paragraphs;
  bool carry;
  // ES = the program's own block, which in a .COM is the code segment.
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%cs\n\t"
      "popw %%es\n\t"
      "callw promburn_int21\n\t"
      "popw %%es"
      : "+a"(ax), "=@ccc"(carry), "+b"(bx)
      :
      : "ecx", "edx", "memory");
  return !carry;
}

bool AllocateBlock(uint16_t paragraphs, uint16_t* segment) {
  uint16_t ax = 0;
  if (!Dos21(0x4800, paragraphs, 0, 0, &ax)) return false;
  *segment = ax;
  return true;
}

void FreeBlock(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[seg], %%es\n\t"
      "callw promburn_int21\n\t"
      "popw %%es"
      : "+a"(ax), [seg] "+b"(segment)
      :
      : "ecx", "edx", "memory", "cc");
}

// The bytes a copy at offset may move without leaving the segment. Each
// address is a 16-bit offset: before flat mode a 32-bit offset past FFFFh
// faults, and after it the copy would run into the memory above the block.
inline uint16_t CountInSegment(uint16_t offset, uint16_t count) {
  const uint32_t room = 0x10000u - offset;
  return count > room ? static_cast<uint16_t>(room) : count;
}

// Both copies are one string move, a byte at a time (rep movsb with 32-bit
// ESI, EDI and ECX, each set whole: a DOS call may have left other upper
// halves). The source of CopyFromSegment is FS's, as every far access's;
// the destination of CopyToSegment is ES's, which the compiled code keeps
// equal to DS, so it is put back.
void CopyFromSegment(void* dest, uint16_t segment, uint16_t offset, uint16_t count) {
  FarReadBlock(segment, offset, dest, CountInSegment(offset, count));
}

void CopyToSegment(uint16_t segment, uint16_t offset, const void* src, uint16_t count) {
  uint32_t from = Offset16(src);
  uint32_t to = offset;
  uint32_t left = CountInSegment(offset, count);
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[seg], %%es\n\t"
      "rep movsb (%%esi), %%es:(%%edi)\n\t"
      "popw %%es"
      : "+S"(from), "+D"(to), "+c"(left)
      : [seg] "r"(segment)
      : "memory");
}

bool XmsDriverPresent() {
  uint16_t ax = 0x4300;
  asm volatile("callw promburn_int2f" : "+a"(ax) : : "ebx", "ecx", "edx", "memory", "cc");
  if (static_cast<uint8_t>(ax) != 0x80) return false;
  ax = 0x4310;
  uint16_t bx = 0;
  uint16_t cx = 0;
  asm volatile(
      "pushw %%es\n\t"
      "callw promburn_int2f\n\t"
      "movw %%es, %%cx\n\t"
      "popw %%es"
      : "+a"(ax), "=b"(bx), "=c"(cx)
      :
      : "edx", "memory", "cc");
  promburn_xms_entry[0] = bx;
  promburn_xms_entry[1] = cx;
  return true;
}

namespace {

// One driver call: AX = 1 for success; BL holds the error otherwise.
inline bool Xms(uint16_t ax, uint16_t dx, uint16_t si, uint16_t* dxOut) {
  uint16_t bx = 0;
  asm volatile("callw promburn_xms"
               : "+a"(ax), "+d"(dx), "=b"(bx)
               : "S"(si)
               : "ecx", "memory", "cc");
  if (dxOut != nullptr) *dxOut = dx;
  return ax == 1;
}

// The move of function 0Bh. Handle 0 names conventional memory, its offset
// then being segment:offset (offset in the low word).
struct [[gnu::packed]] XmsMove {
  uint32_t length;
  uint16_t sourceHandle;
  uint32_t sourceOffset;
  uint16_t destHandle;
  uint32_t destOffset;
};

inline uint32_t FarPointer(const void* p) {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return static_cast<uint32_t>(segment) << 16 | Offset16(p);
}

bool XmsMoveBlock(const XmsMove& move) { return Xms(0x0b00, 0, Offset16(&move), nullptr); }

}  // namespace

bool XmsAllocate(uint16_t kilobytes, uint16_t* handle) { return Xms(0x0900, kilobytes, 0, handle); }

void XmsFree(uint16_t handle) { Xms(0x0a00, handle, 0, nullptr); }

bool XmsStore(uint16_t handle, uint32_t offset, const void* src, uint16_t count) {
  const XmsMove move = {count, 0, FarPointer(src), handle, offset};
  return XmsMoveBlock(move);
}

bool XmsLoad(void* dest, uint16_t handle, uint32_t offset, uint16_t count) {
  const XmsMove move = {count, handle, offset, 0, FarPointer(dest)};
  return XmsMoveBlock(move);
}

void Exit(uint8_t code) {
  uint16_t ax = static_cast<uint16_t>(0x4c00 | code);
  asm volatile("int $0x21" : : "a"(ax) : "memory");
  for (;;) {
  }
}

void SetVideoMode3() {
  uint16_t cx = 0;
  uint16_t dx = 0;
  Video10(0x0003, 0, &cx, &dx);
}

void SetCursor(uint8_t row, uint8_t column) {
  uint16_t cx = 0;
  uint16_t dx = static_cast<uint16_t>((row << 8) | column);
  Video10(0x0200, 0, &cx, &dx);
}

void GetCursor(uint8_t* row, uint8_t* column) {
  uint16_t cx = 0;
  uint16_t dx = 0;
  Video10(0x0300, 0, &cx, &dx);
  *row = static_cast<uint8_t>(dx >> 8);
  *column = static_cast<uint8_t>(dx);
}

void WriteScreenByte(uint16_t offset, uint8_t value) { FarWrite8(0xb800, offset, value); }

uint8_t BiosSegmentByte(uint16_t offset) { return FarRead8(0xf000, offset); }

uint16_t DataOffsetOf(const void* object) { return Offset16(object); }

namespace {

// The run state's data offset as the absolute symbol
// promburn_run_state_offset, at which the linker script (com.ld) places g_run
// and against which it checks the image and the stack. Never called: the
// assembler sets the symbol.
[[gnu::used]] void ExportRunStateOffset() {
  asm(".globl promburn_run_state_offset\n\t"
      ".set promburn_run_state_offset, %c0"
      :
      : "i"(static_cast<uint32_t>(kRunStateOffset)));
}

}  // namespace

}  // namespace dos
