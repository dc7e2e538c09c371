#include "sim/trace.h"

#include <cstring>

namespace sim {

namespace {

// Enough for a few thousand lines between writes to the file.
constexpr size_t kBufferSize = 1 << 20;

// "00" to "ff".
struct HexPairs {
  char text[512];
  HexPairs() {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kDigits[i >> 4];
      text[2 * i + 1] = kDigits[i & 0xF];
    }
  }
};
const HexPairs kHexPairs;

void HexByte(char* out, uint32_t byte) { std::memcpy(out, &kHexPairs.text[2 * (byte & 0xFF)], 2); }

// The bytes of value from byte count - 1 down to byte 0, two digits each.
char* HexBytes(char* out, uint32_t value, unsigned count) {
  switch (count) {
    case 4:
      HexByte(out, value >> 24), out += 2;
      [[fallthrough]];
    case 3:
      HexByte(out, value >> 16), out += 2;
      [[fallthrough]];
    case 2:
      HexByte(out, value >> 8), out += 2;
      [[fallthrough]];
    default:
      HexByte(out, value), out += 2;
  }
  return out;
}

// Lowercase hex, at least minDigits digits (leading zeros), more if the
// value needs them. (Inline: every access line has two.)
[[gnu::always_inline]] inline char* Hex(char* out, uint32_t value, unsigned minDigits) {
  // The usual case: an even width that holds the value.
  if (minDigits % 2 == 0 && minDigits != 0 && (minDigits >= 8 || (value >> (4 * minDigits)) == 0)) {
    for (unsigned pad = minDigits; pad > 8; pad -= 2) *out++ = '0', *out++ = '0';
    return HexBytes(out, value, minDigits >= 8 ? 4 : minDigits / 2);
  }
  static const char kDigits[] = "0123456789abcdef";
  unsigned digits = minDigits;
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  for (unsigned i = digits; i-- > 0;) *out++ = i < 8 ? kDigits[(value >> (4 * i)) & 0xF] : '0';
  return out;
}

char* Text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

char* Decimal(char* out, uint64_t value) {
  char digits[20];
  unsigned n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The bits of an access: 8, 16 or 32 (any other width in decimal).
char* Bits(char* out, unsigned width) {
  switch (width) {
    case 1:
      *out++ = '8';
      return out;
    case 2:
      std::memcpy(out, "16", 2);
      return out + 2;
    case 4:
      std::memcpy(out, "32", 2);
      return out + 2;
  }
  return Decimal(out, width * 8);
}

// "r8 fffc0000 bf": op, bits, where, value. Returns the end of the line.
char* Access(char* out, const char* op, unsigned width, uint32_t where, unsigned whereDigits,
             uint32_t value) {
  out = Text(out, op);
  out = Bits(out, width);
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
  endFold();
  writeOut();
}

void Trace::writeOut() {
  if (file_ != nullptr && used_ != 0) std::fwrite(buffer_.data(), 1, used_, file_);
  used_ = 0;
}

void Trace::setFolded(bool on) {
  endFold();
  folded_ = on;
  foldLines_ = 0;
}

void Trace::keepFolded(uint8_t kind, unsigned width, uint32_t where, unsigned whereDigits,
                       uint32_t value, const char* text, size_t length) {
  endFold();
  FoldLine& slot = fold_[foldBack2_];
  foldBack2_ ^= 1;
  slot.kind = kind;
  slot.where = where;
  slot.value = value;
  slot.width = width;
  slot.whereDigits = whereDigits;
  if (kind == 0) {
    slot.length = length < sizeof slot.text ? length : sizeof slot.text;
    std::memcpy(slot.text, text, slot.length);
  }
  if (foldLines_ < 2) ++foldLines_;
}

void Trace::endFold() {
  if (repeats_ == 0) return;
  char marker[32];
  char* end = Decimal(Text(marker, "* "), repeats_);
  repeats_ = 0;
  emit(marker, static_cast<size_t>(end - marker));
}

void Trace::line(const char* text, size_t length) {
  if (folded_) {
    const FoldLine& back2 = fold_[foldBack2_];
    if (countedRepeat(back2.kind == 0 && back2.length == length &&
                      std::memcmp(back2.text, text, length) == 0))
      return;
    keepFolded(0, 0, 0, 0, 0, text, length);
  }
  emit(text, length);
}

void Trace::access(Op code, unsigned width, uint32_t where, unsigned whereDigits, uint32_t value) {
  static const char* const kOpNames[] = {"in", "out", "r", "w"};
  const char* op = kOpNames[static_cast<uint8_t>(code)];
  if (folded_) keepFolded(Kind(code), width, where, whereDigits, value);  // record found no repeat
  if (stream_ == nullptr && !capture_) {
    // Only the file: the line is made in its buffer, or copied from one of
    // the last two that showed the same access.
    if (used_ + kLongestLine > buffer_.size()) writeOut();
    char* line = buffer_.data() + used_;
    // (Folded, a repeat never gets here, and a line is seldom one of the two
    // before: no copies are kept.)
    for (const RecentLine& r : recent_) {
      // An entry not yet made has no op, and every access has one.
      if (!folded_ && r.op == op && r.where == where && r.value == value && r.width == width &&
          r.whereDigits == whereDigits) {
        std::memcpy(line, r.text, sizeof r.text);
        used_ += r.length;
        return;
      }
    }
    char* end = Access(line, op, width, where, whereDigits, value);
    *end++ = '\n';
    const auto length = static_cast<unsigned>(end - line);
    used_ += length;
    if (!folded_ && length <= sizeof recent_[0].text) {
      RecentLine& r = recent_[nextRecent_];
      nextRecent_ ^= 1;
      r = RecentLine{op, where, value, width, whereDigits, length, {}};
      std::memcpy(r.text, line, length);
    }
    return;
  }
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
  this->line(line, static_cast<size_t>(out - line));
}

void Trace::event(const char* name) {
  if (enabled_) line(name, std::strlen(name));
}

void Trace::emit(const char* line, size_t length) {
  if (file_ != nullptr) {
    if (used_ + length + 1 > buffer_.size()) writeOut();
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
