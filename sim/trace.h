// The bus trace: one line per port access, memory access at or above A0000h,
// SMI call and processor event.
//
// Lines are lowercase hex with fixed widths:
//   out8 0070 8d    in16 0cfe 7110    out32 0cf8 80003840
//   r8 fffc0000 bf  w8 ffff5555 aa    r16 000ff47a 1234   w32 000f1001 00000000
//   smi 00b2 eax=... ebx=... ecx=... edx=... esi=... edi=... -> eax=... ebx=... ecx=...
//   cli  sti  hlt  flat  reset
// A trace can stream to a FILE or an ostream (for --trace) and keep its lines
// in memory (for tests); both are off until set.
#ifndef PROMBURN_SIM_TRACE_H
#define PROMBURN_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

struct SmiRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
};

class Trace {
 public:
  void setFile(std::FILE* file) { file_ = file; }
  void setStream(std::ostream* stream) { stream_ = stream; }
  void setCapture(bool on) { capture_ = on; }
  bool enabled() const { return file_ != nullptr || stream_ != nullptr || capture_; }

  const std::vector<std::string>& lines() const { return lines_; }
  void clearLines() { lines_.clear(); }

  // width is 1, 2 or 4 bytes.
  void portIn(uint16_t port, uint32_t value, unsigned width);
  void portOut(uint16_t port, uint32_t value, unsigned width);
  void memRead(uint32_t address, uint32_t value, unsigned width);
  void memWrite(uint32_t address, uint32_t value, unsigned width);
  void smi(uint16_t port, const SmiRegisters& before, const SmiRegisters& after);
  // cli, sti, hlt, flat, reset.
  void event(const char* name);

  // Formats one line without emitting it (the same text the sinks get).
  static std::string formatAccess(const char* op, unsigned width, uint32_t where,
                                  unsigned whereDigits, uint32_t value);

 private:
  void emit(const std::string& line);

  std::FILE* file_ = nullptr;
  std::ostream* stream_ = nullptr;
  bool capture_ = false;
  std::vector<std::string> lines_;
};

}  // namespace sim

#endif
