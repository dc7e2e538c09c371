#include "sim/trace.h"

#include <cstring>

namespace sim {

namespace {

// Enough for a few thousand lines between writes to the file.
constexpr size_t kBufferSize = 1 << 20;
// Longer than any line (an smi line is about 170 characters).
constexpr size_t kLongestLine = 256;

// Lowercase hex, at least minDigits digits (leading zeros), more if the
// value needs them.
char* Hex(char* out, uint32_t value, unsigned minDigits) {
  static const char kDigits[] = "0123456789abcdef";
  unsigned digits = 1;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  if (digits < minDigits) digits = minDigits;
  for (unsigned i = digits; i-- > 0;) *out++ = i < 8 ? kDigits[(value >> (4 * i)) & 0xF] : '0';
  return out;
}

char* Decimal(char* out, unsigned value) {
  char digits[10];
  unsigned n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* Text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// "r8 fffc0000 bf": op, bits, where, value. Returns the end of the line.
char* Access(char* out, const char* op, unsigned width, uint32_t where, unsigned whereDigits,
             uint32_t value) {
  out = Text(out, op);
  out = Decimal(out, width * 8);
  *out++ = ' ';
  out = Hex(out, where, whereDigits);
  *out++ = ' ';
  return Hex(out, value, width * 2);
}

char* Register(char* out, const char* name, uint32_t value) {
  out = Text(out, name);
  return Hex(out, value, 8);
}

}  // namespace

Trace::Trace() = default;

Trace::~Trace() { flush(); }

void Trace::setFile(std::FILE* file) {
  flush();
  file_ = file;
  if (file_ != nullptr && buffer_.empty()) buffer_.resize(kBufferSize);
  update();
}

void Trace::flush() {
  if (file_ != nullptr && used_ != 0) std::fwrite(buffer_.data(), 1, used_, file_);
  used_ = 0;
}

std::string Trace::formatAccess(const char* op, unsigned width, uint32_t where,
                                unsigned whereDigits, uint32_t value) {
  char line[kLongestLine];
  return std::string(line, Access(line, op, width, where, whereDigits, value));
}

void Trace::access(const char* op, unsigned width, uint32_t where, unsigned whereDigits,
                   uint32_t value) {
  char line[kLongestLine];
  emit(line, static_cast<size_t>(Access(line, op, width, where, whereDigits, value) - line));
}

void Trace::smi(uint16_t port, const SmiRegisters& b, const SmiRegisters& a) {
  if (!enabled_) return;
  char line[kLongestLine];
  char* out = Text(line, "smi ");
  out = Hex(out, port, 4);
  out = Register(out, " eax=", b.eax);
  out = Register(out, " ebx=", b.ebx);
  out = Register(out, " ecx=", b.ecx);
  out = Register(out, " edx=", b.edx);
  out = Register(out, " esi=", b.esi);
  out = Register(out, " edi=", b.edi);
  out = Register(out, " -> eax=", a.eax);
  out = Register(out, " ebx=", a.ebx);
  out = Register(out, " ecx=", a.ecx);
  emit(line, static_cast<size_t>(out - line));
}

void Trace::event(const char* name) {
  if (enabled_) emit(name, std::strlen(name));
}

void Trace::emit(const char* line, size_t length) {
  if (file_ != nullptr) {
    if (used_ + length + 1 > buffer_.size()) flush();
    if (length + 1 > buffer_.size()) {
      std::fwrite(line, 1, length, file_);
      std::fputc('\n', file_);
    } else {
      std::memcpy(buffer_.data() + used_, line, length);
      used_ += length;
      buffer_[used_++] = '\n';
    }
  }
  if (stream_ != nullptr) {
    stream_->write(line, static_cast<std::streamsize>(length));
    stream_->put('\n');
  }
  if (capture_) lines_.emplace_back(line, length);
}

}  // namespace sim
