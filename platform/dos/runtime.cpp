// What the compiler expects from a C runtime, for the 16-bit DOS build: the
// start of the program, the block helpers GCC may emit calls to, and the
// 64-bit division helpers of libgcc.
//
// This file is compiled with -fno-tree-loop-distribute-patterns so that the
// loops below are not turned back into calls of themselves. The helpers are
// kept (used) although no source calls them: the compiler's code generation,
// after link-time optimisation has looked for callers, does.
#include <stddef.h>
#include <stdint.h>

#include "run/run_sequence.h"

extern "C" {

typedef void (*Constructor)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];

// Called by _start (startup.S) with the stack set up and the BSS zeroed.
[[noreturn]] void DosStart() {
  for (Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();
  RunProgram();
}

[[gnu::used]] void* memcpy(void* dest, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

[[gnu::used]] void* memmove(void* dest, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

[[gnu::used]] void* memset(void* dest, int value, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(value);
  return dest;
}

[[gnu::used]] int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// Shift-and-subtract division. A zero divisor gives an all-ones quotient and
// leaves the dividend as remainder instead of trapping: the program never
// divides by zero, and a wrong result shows in a test where a trap would
// take DOS down.
static uint64_t UnsignedDivide(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (d == 0) {
    *remainder = n;
    return ~static_cast<uint64_t>(0);
  }
  uint64_t q = 0;
  uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= static_cast<uint64_t>(1) << bit;
    }
  }
  *remainder = r;
  return q;
}

[[gnu::used]] uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r;
  return UnsignedDivide(n, d, &r);
}

[[gnu::used]] uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  UnsignedDivide(n, d, &r);
  return r;
}

[[gnu::used]] int64_t __divdi3(int64_t n, int64_t d) {
  bool negative = (n < 0) != (d < 0);
  uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t r;
  uint64_t q = UnsignedDivide(un, ud, &r);
  return static_cast<int64_t>(negative ? 0 - q : q);
}

[[gnu::used]] int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t r;
  UnsignedDivide(un, ud, &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"
