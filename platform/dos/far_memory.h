// Single accesses through ES at segment:offset, the only way the DOS build
// reaches memory outside its own segment. With segment 0 and a 32-bit offset
// they reach any physical byte once ES carries a 4 GB limit (flat mode).
// Each is exactly one access of its width. ES is kept in a register, not on
// the stack, for the duration.
#ifndef PROMBURN_PLATFORM_DOS_FAR_MEMORY_H
#define PROMBURN_PLATFORM_DOS_FAR_MEMORY_H

#include <stdint.h>

inline uint8_t FarRead8(uint16_t segment, uint32_t offset) {
  uint8_t value;
  uint16_t saved;
  asm volatile("movw %%es, %w[saved]\n\t"
               "movw %w[seg], %%es\n\t"
               "movb %%es:(%[off]), %[val]\n\t"
               "movw %w[saved], %%es"
               : [val] "=q"(value), [saved] "=&r"(saved)
               : [seg] "r"(segment), [off] "r"(offset)
               : "memory");
  return value;
}

inline uint16_t FarRead16(uint16_t segment, uint32_t offset) {
  uint16_t value;
  uint16_t saved;
  asm volatile("movw %%es, %w[saved]\n\t"
               "movw %w[seg], %%es\n\t"
               "movw %%es:(%[off]), %[val]\n\t"
               "movw %w[saved], %%es"
               : [val] "=r"(value), [saved] "=&r"(saved)
               : [seg] "r"(segment), [off] "r"(offset)
               : "memory");
  return value;
}

inline uint32_t FarRead32(uint16_t segment, uint32_t offset) {
  uint32_t value;
  uint16_t saved;
  asm volatile("movw %%es, %w[saved]\n\t"
               "movw %w[seg], %%es\n\t"
               "movl %%es:(%[off]), %[val]\n\t"
               "movw %w[saved], %%es"
               : [val] "=r"(value), [saved] "=&r"(saved)
               : [seg] "r"(segment), [off] "r"(offset)
               : "memory");
  return value;
}

inline void FarWrite8(uint16_t segment, uint32_t offset, uint8_t value) {
  uint16_t saved;
  asm volatile("movw %%es, %w[saved]\n\t"
               "movw %w[seg], %%es\n\t"
               "movb %[val], %%es:(%[off])\n\t"
               "movw %w[saved], %%es"
               : [saved] "=&r"(saved)
               : [seg] "r"(segment), [off] "r"(offset), [val] "q"(value)
               : "memory");
}

inline void FarWrite32(uint16_t segment, uint32_t offset, uint32_t value) {
  uint16_t saved;
  asm volatile("movw %%es, %w[saved]\n\t"
               "movw %w[seg], %%es\n\t"
               "movl %[val], %%es:(%[off])\n\t"
               "movw %w[saved], %%es"
               : [saved] "=&r"(saved)
               : [seg] "r"(segment), [off] "r"(offset), [val] "r"(value)
               : "memory");
}

#endif
