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
[[gnu::always_inline]] inline char* HexBytes(char* out, uint32_t value, unsigned count) {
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

// What an access line starts with, by op and width (1, 2, 4 bytes): "r8 "
// to "out32 ", padded to eight bytes so that it is copied whole.
struct AccessPrefix {
  char text[8];
  unsigned length;
};
constexpr AccessPrefix kAccessPrefixes[4][3] = {
    {{"in8 ", 4}, {"in16 ", 5}, {"in32 ", 5}},
    {{"out8 ", 5}, {"out16 ", 6}, {"out32 ", 6}},
    {{"r8 ", 3}, {"r16 ", 4}, {"r32 ", 4}},
    {{"w8 ", 3}, {"w16 ", 4}, {"w32 ", 4}},
};
constexpr const char* kOpNames[] = {"in", "out", "r", "w"};

// The 2 * count lowercase hex digits of the low count bytes of value (count
// 2 or 4), all at once: each nibble spread to a byte of its own, turned
// into its digit, the bytes put in the order they are written.
[[gnu::always_inline]] inline char* HexWide(char* out, uint32_t value, unsigned count) {
  uint64_t x = value;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  x = __builtin_bswap64(x);
  if (count == 4) {
    std::memcpy(out, &x, 8);
    return out + 8;
  }
  const auto low = static_cast<uint32_t>(x >> 32);
  std::memcpy(out, &low, 4);
  return out + 4;
}

// "r8 fffc0000 bf": op, bits, where, value. Returns the end of the line.
// The other lines of the bus (a width of 1, 2 or 4 bytes, a port of four
// digits or an address of eight, a value that fits its width) are made the
// short way too.
[[gnu::noinline]] char* OtherAccess(char* out, uint8_t op, unsigned width, uint32_t where,
                                    unsigned whereDigits, uint32_t value) {
  const bool plainWidth = width == 1 || width == 2 || width == 4;
  if (plainWidth && (whereDigits == 8 || (whereDigits == 4 && where <= 0xFFFF)) &&
      (width == 4 || (value >> (8 * width)) == 0)) {
    const AccessPrefix& prefix = kAccessPrefixes[op][width >> 1];
    std::memcpy(out, prefix.text, sizeof prefix.text);
    out += prefix.length;
    out = HexWide(out, where, whereDigits / 2);
    *out++ = ' ';
    if (width == 1) {
      HexByte(out, value);
      return out + 2;
    }
    return HexWide(out, value, width);
  }
  out = Text(out, kOpNames[op]);
  out = Bits(out, width);
  *out++ = ' ';
  out = Hex(out, where, whereDigits);
  *out++ = ' ';
  return Hex(out, value, width * 2);
}

// The same, inline for a flash cycle's line, the most common one.
[[gnu::always_inline]] inline char* Access(char* out, uint8_t op, unsigned width, uint32_t where,
                                           unsigned whereDigits, uint32_t value) {
  if (width != 1 || whereDigits != 8 || value > 0xFF)
    return OtherAccess(out, op, width, where, whereDigits, value);
  const AccessPrefix& prefix = kAccessPrefixes[op][0];
  std::memcpy(out, prefix.text, sizeof prefix.text);
  out = HexWide(out + prefix.length, where, 4);
  *out = ' ';
  HexByte(out + 1, value);
  return out + 3;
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
  lastLineAt_ = buffer_.empty() ? 0 : buffer_.size() - kLongestLine;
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
  update();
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

// The two lines in turn.
void Trace::quickRepeats(uint64_t pairs) {
  const MadeLine& first = *quickBack2_;
  const MadeLine& second = *quickBack1_;
  if (used_ > lastLineAt_) writeOut();
  // At least kLongestLine bytes are free: the pair is written there once.
  char* start = buffer_.data() + used_;
  std::memcpy(start, first.text, sizeof first.text);
  std::memcpy(start + first.length, second.text, sizeof second.text);
  fillRepeats(first.length + second.length, pairs);
}

void Trace::repeatBlock(const char* block, size_t length, uint64_t times) {
  if (used_ + length > buffer_.size()) writeOut();
  std::memcpy(buffer_.data() + used_, block, length);
  fillRepeats(length, times);
}

// The block of length bytes at used_ (at most kLongestBlock), times in all
// (none for 0), copied in doubling blocks from where it lies; the buffer is
// written out as it fills.
void Trace::fillRepeats(size_t length, uint64_t times) {
  while (times > 0) {
    char* start = buffer_.data() + used_;
    const uint64_t fit = (buffer_.size() - used_) / length;
    const uint64_t want = times < fit ? times : fit;
    uint64_t made = 1;
    while (made < want) {
      const uint64_t more = made < want - made ? made : want - made;
      std::memcpy(start + made * length, start, more * length);
      made += more;
    }
    used_ += made * length;
    times -= made;
    if (times == 0) break;
    // The buffer is full: the block again at its start once it is written.
    char block[kLongestBlock];
    std::memcpy(block, start, length);
    writeOut();
    std::memcpy(buffer_.data(), block, length);
  }
}

bool Trace::repeatsInBulk(const AccessLine* lines, unsigned count) const {
  if (!enabled_) return true;
  if (file_ == nullptr || stream_ != nullptr || capture_ || watcher_ != nullptr || count < 2 ||
      count > kMostBlockLines)
    return false;
  if (!folded_) return true;
  if (repeats_ != 0 || foldLines_ != 2) return false;
  auto same = [](const AccessLine& a, const AccessLine& b) {
    return a.op == b.op && a.width == b.width && a.where == b.where &&
           a.whereDigits == b.whereDigits && a.value == b.value;
  };
  // Each line of the block and the one two before it in turn.
  for (unsigned i = 0; i < count; ++i) {
    if (same(lines[i], lines[(i + count - 2) % count])) return false;
  }
  // The fold's last two, older first.
  for (unsigned k = 0; k < 2; ++k) {
    const FoldLine& f = fold_[foldBack2_ ^ k];
    const AccessLine& l = lines[count - 2 + k];
    if (f.kind != Kind(static_cast<Op>(l.op)) || f.width != l.width || f.where != l.where ||
        f.whereDigits != l.whereDigits || f.value != l.value)
      return false;
  }
  return true;
}

void Trace::repeatLines(const AccessLine* lines, unsigned count, uint64_t times) {
  if (!enabled_) return;
  char block[kLongestBlock];
  size_t length = 0;
  for (unsigned i = 0; i < count && i < kMostBlockLines; ++i) {
    char* end = Access(block + length, lines[i].op, lines[i].width, lines[i].where,
                       lines[i].whereDigits, lines[i].value);
    *end++ = '\n';
    length = static_cast<size_t>(end - block);
  }
  repeatBlock(block, length, times);
}

bool Trace::watched(Op op, unsigned width, uint32_t where, unsigned whereDigits, uint32_t value) {
  watcher_->access(AccessLine{static_cast<AccessLine::Op>(op), width, where, whereDigits, value});
  return !linesOn_;
}

void Trace::line(const char* text, size_t length) {
  if (watcher_ != nullptr) {
    watcher_->text(text, length);
    if (!linesOn_) return;
  }
  quickLines_ = 0;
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
  quickLines_ = 0;
  const auto op = static_cast<uint8_t>(code);
  if (folded_) keepFolded(Kind(code), width, where, whereDigits, value);  // record found no repeat
  if (stream_ == nullptr && !capture_) {
    // Only the file: the line is made in its buffer.
    if (used_ > lastLineAt_) writeOut();
    char* line = buffer_.data() + used_;
    char* end = Access(line, op, width, where, whereDigits, value);
    *end++ = '\n';
    used_ += static_cast<size_t>(end - line);
    return;
  }
  char line[kLongestLine];
  emit(line, static_cast<size_t>(Access(line, op, width, where, whereDigits, value) - line));
}

void Trace::remake(MadeLine& made, Op op, unsigned width, uint32_t where, unsigned whereDigits,
                   uint32_t value) {
  char* end = Access(made.text, static_cast<uint8_t>(op), width, where, whereDigits, value);
  *end++ = '\n';
  made.key = MadeKey(where, value);
  made.tag = MadeTag(op, width, whereDigits);
  made.length = static_cast<uint32_t>(end - made.text);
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
