#include "sim/trace.h"

namespace sim {

std::string Trace::formatAccess(const char* op, unsigned width, uint32_t where,
                                unsigned whereDigits, uint32_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%u %0*x %0*x", op, width * 8, static_cast<int>(whereDigits),
                static_cast<unsigned>(where), static_cast<int>(width * 2),
                static_cast<unsigned>(value));
  return buf;
}

void Trace::portIn(uint16_t port, uint32_t value, unsigned width) {
  if (enabled()) emit(formatAccess("in", width, port, 4, value));
}

void Trace::portOut(uint16_t port, uint32_t value, unsigned width) {
  if (enabled()) emit(formatAccess("out", width, port, 4, value));
}

void Trace::memRead(uint32_t address, uint32_t value, unsigned width) {
  if (enabled()) emit(formatAccess("r", width, address, 8, value));
}

void Trace::memWrite(uint32_t address, uint32_t value, unsigned width) {
  if (enabled()) emit(formatAccess("w", width, address, 8, value));
}

void Trace::smi(uint16_t port, const SmiRegisters& b, const SmiRegisters& a) {
  if (!enabled()) return;
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "smi %04x eax=%08x ebx=%08x ecx=%08x edx=%08x esi=%08x edi=%08x"
                " -> eax=%08x ebx=%08x ecx=%08x",
                static_cast<unsigned>(port), static_cast<unsigned>(b.eax),
                static_cast<unsigned>(b.ebx), static_cast<unsigned>(b.ecx),
                static_cast<unsigned>(b.edx), static_cast<unsigned>(b.esi),
                static_cast<unsigned>(b.edi), static_cast<unsigned>(a.eax),
                static_cast<unsigned>(a.ebx), static_cast<unsigned>(a.ecx));
  emit(buf);
}

void Trace::event(const char* name) {
  if (enabled()) emit(name);
}

void Trace::emit(const std::string& line) {
  if (file_ != nullptr) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
  }
  if (stream_ != nullptr) *stream_ << line << '\n';
  if (capture_) lines_.push_back(line);
}

}  // namespace sim
