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
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct SmiRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
};

class Trace {
 public:
  Trace();
  // Writes out what the FILE has not been given yet; the FILE must still be
  // open (or be taken off first with setFile(nullptr)).
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // The FILE gets the lines through a large buffer, written out when it
  // fills, by flush(), and when the file is changed or taken off. The stream
  // and the captured lines get each line as it is made.
  void setFile(std::FILE* file);
  void setStream(std::ostream* stream) {
    stream_ = stream;
    update();
  }
  void setCapture(bool on) {
    capture_ = on;
    update();
  }
  bool enabled() const { return enabled_; }
  // The same as a flag that stays current, for the bus's shortcuts.
  const bool& enabledFlag() const { return enabled_; }
  // Called whenever the trace is switched on or off (or its sinks change).
  void setChangeHook(std::function<void()> hook) { changed_ = std::move(hook); }
  // Hands the buffered lines to the FILE (not fflush'ed).
  void flush();

  const std::vector<std::string>& lines() const { return lines_; }
  void clearLines() { lines_.clear(); }

  // width is 1, 2 or 4 bytes.
  void portIn(uint16_t port, uint32_t value, unsigned width) {
    if (enabled_) access("in", width, port, 4, value);
  }
  void portOut(uint16_t port, uint32_t value, unsigned width) {
    if (enabled_) access("out", width, port, 4, value);
  }
  void memRead(uint32_t address, uint32_t value, unsigned width) {
    if (enabled_) access("r", width, address, 8, value);
  }
  void memWrite(uint32_t address, uint32_t value, unsigned width) {
    if (enabled_) access("w", width, address, 8, value);
  }
  void smi(uint16_t port, const SmiRegisters& before, const SmiRegisters& after);
  // cli, sti, hlt, flat, reset.
  void event(const char* name);

  // Formats one line without emitting it (the same text the sinks get).
  static std::string formatAccess(const char* op, unsigned width, uint32_t where,
                                  unsigned whereDigits, uint32_t value);

 private:
  void update() {
    enabled_ = file_ != nullptr || stream_ != nullptr || capture_;
    if (changed_) changed_();
  }
  void access(const char* op, unsigned width, uint32_t where, unsigned whereDigits, uint32_t value);
  void emit(const char* line, size_t length);

  std::FILE* file_ = nullptr;
  std::ostream* stream_ = nullptr;
  bool capture_ = false;
  bool enabled_ = false;
  std::function<void()> changed_;
  std::vector<char> buffer_;  // lines not yet handed to file_
  size_t used_ = 0;
  // The last two access lines made for the file, with what they show: a
  // status poll reads one address again and again and gets two answers in
  // turn, so most lines of a flash are one of these.
  struct RecentLine {
    const char* op = nullptr;
    uint32_t where = 0;
    uint32_t value = 0;
    unsigned width = 0;
    unsigned whereDigits = 0;
    unsigned length = 0;  // with its '\n'
    char text[32];
  };
  RecentLine recent_[2];
  unsigned nextRecent_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace sim

#endif
