// The bus trace: one line per port access, memory access at or above A0000h,
// SMI call and processor event.
//
// Lines are lowercase hex with fixed widths:
//   out8 0070 8d    in16 0cfe 7110    out32 0cf8 80003840
//   r8 fffc0000 bf  w8 ffff5555 aa    r16 000ff47a 1234   w32 000f1001 00000000
//   smi 00b2 eax=... ebx=... ecx=... edx=... esi=... edi=... -> eax=... ebx=... ecx=...
//   cli  sti  hlt  flat  reset
// A trace can stream to a FILE or an ostream (for --trace), keep its lines
// in memory and hand each access to a watcher as it is made (for tests);
// all are off until set.
//
// Folded (setFolded), a run of lines that each repeat the line two before
// them (a status poll's two answers in turn, or one line again and again)
// is written as one line "* N" after the first two: N more lines, each the
// same as the line two before it. Folding is a function of the lines alone,
// so two folded traces are alike exactly when the traces are.
#ifndef PROMBURN_SIM_TRACE_H
#define PROMBURN_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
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
  // An access line's parts, as portIn, portOut, memRead and memWrite take
  // them (whereDigits: 4 for a port, 8 for an address).
  struct AccessLine {
    enum Op : uint8_t { kIn, kOut, kRead, kWrite };
    Op op;
    unsigned width;
    uint32_t where;
    unsigned whereDigits;
    uint32_t value;
  };
  // Sees every access as its parts and every other line (smi, the events)
  // as its text, each as it is made and none folded; no line is made for
  // it. The bulk repeats stay off while one watches.
  class Watcher {
   public:
    virtual void access(const AccessLine& access) = 0;
    virtual void text(const char* line, size_t length) = 0;

   protected:
    ~Watcher() = default;
  };
  void setWatcher(Watcher* watcher) {
    watcher_ = watcher;
    update();
  }
  // Hands the buffered lines to the FILE (not fflush'ed), a fold under
  // way first.
  void flush();
  // Folds repeated lines from now on (see above); off by default.
  void setFolded(bool on);

  const std::vector<std::string>& lines() const { return lines_; }
  void clearLines() { lines_.clear(); }

  // width is 1, 2 or 4 bytes.
  void portIn(uint16_t port, uint32_t value, unsigned width) {
    if (enabled_) record(Op::kIn, width, port, 4, value);
  }
  void portOut(uint16_t port, uint32_t value, unsigned width) {
    if (enabled_) record(Op::kOut, width, port, 4, value);
  }
  [[gnu::always_inline]] void memRead(uint32_t address, uint32_t value, unsigned width) {
    if (enabled_) record(Op::kRead, width, address, 8, value);
  }
  void memWrite(uint32_t address, uint32_t value, unsigned width) {
    if (enabled_) record(Op::kWrite, width, address, 8, value);
  }
  // Whether the last two lines made can be repeated in bulk by
  // repeatLastTwo: none is traced; the trace folds and has its two lines
  // to fold on; or the file alone gets it unfolded and the last two lines
  // are access lines still kept in their own slots. Never while a watcher
  // sees each access.
  bool repeatsInBulk() const {
    return !enabled_ || (watcher_ == nullptr && folded_ && foldLines_ == 2) ||
           (quick_ && quickLines_ == 2 && quickBack2_ != quickBack1_);
  }
  // The last two lines made, pairs times more, as that many accesses would
  // make them: each line the same as the one two before it, so folded they
  // are only counted (an even count leaves the last two as they were).
  void repeatLastTwo(uint64_t pairs) {
    if (!enabled_) return;
    if (quick_) return quickRepeats(pairs);
    repeats_ += 2 * pairs;
  }
  // Whether repeatLines can repeat the count access lines just made (a
  // status poll's, 2 to 6 of them) in bulk: the trace is off; or the file
  // alone gets it and, folded, none of the lines would fold (none is the
  // same as the line two before it in turn) and the fold holds the last
  // two of them.
  bool repeatsInBulk(const AccessLine* lines, unsigned count) const;
  // Those lines, times more, as that many more of them in turn would make
  // them.
  void repeatLines(const AccessLine* lines, unsigned count, uint64_t times);
  void smi(uint16_t port, const SmiRegisters& before, const SmiRegisters& after);
  // cli, sti, hlt, flat, reset.
  void event(const char* name);

 private:
  // Longer than any line (an smi line is about 170 characters).
  static constexpr size_t kLongestLine = 256;
  void update() {
    linesOn_ = file_ != nullptr || stream_ != nullptr || capture_;
    enabled_ = linesOn_ || watcher_ != nullptr;
    quick_ = file_ != nullptr && stream_ == nullptr && !capture_ && !folded_ && watcher_ == nullptr;
    quickLines_ = 0;
  }
  // What an access line does; access names it from a table.
  enum class Op : uint8_t { kIn, kOut, kRead, kWrite };
  // An access line. Unfolded, to the file alone, it is copied from a copy
  // kept of the lines made lately, made there first when it is not one of
  // them: most lines of a flash repeat lines made a little before (a status
  // poll's answers, a command's cycles). Folded, it is counted when it
  // repeats the line two before it. (The checks are here, so that a repeat
  // costs no call.) Else access makes it.
  [[gnu::always_inline]] void record(Op op, unsigned width, uint32_t where, unsigned whereDigits,
                                     uint32_t value) {
    if (__builtin_expect(watcher_ != nullptr, 0) && watched(op, width, where, whereDigits, value))
      return;
    if (quick_ && width <= 4) {
      const uint64_t key = MadeKey(where, value);
      const uint32_t tag = MadeTag(op, width, whereDigits);
      MadeLine& made = made_[MadeSlot(key, tag)];
      if (made.key != key || made.tag != tag) remake(made, op, width, where, whereDigits, value);
      if (used_ > lastLineAt_) writeOut();
      std::memcpy(buffer_.data() + used_, made.text, sizeof made.text);
      used_ += made.length;
      quickBack2_ = quickBack1_;
      quickBack1_ = &made;
      if (quickLines_ < 2) ++quickLines_;
      return;
    }
    if (folded_) {
      const FoldLine& back2 = fold_[foldBack2_];
      if (countedRepeat(back2.kind == Kind(op) && back2.where == where && back2.value == value &&
                        back2.width == width && back2.whereDigits == whereDigits))
        return;
    }
    access(op, width, where, whereDigits, value);
  }
  // The access lines made lately for the file alone, unfolded, each in the
  // slot that what it shows picks (kNoTag: none there).
  struct MadeLine {
    uint64_t key = 0;
    uint32_t tag = kNoTag;
    uint32_t length = 0;  // with its '\n'
    char text[32];        // longer than any access line of up to 4 bytes
  };
  static constexpr uint32_t kNoTag = 0;
  static constexpr unsigned kMadeSlotBits = 6;
  static uint64_t MadeKey(uint32_t where, uint32_t value) {
    return static_cast<uint64_t>(where) << 32 | value;
  }
  static uint32_t MadeTag(Op op, unsigned width, unsigned whereDigits) {
    return static_cast<uint32_t>(op) | (width & 0xFF) << 8 | (whereDigits & 0xFF) << 16 | 1u << 24;
  }
  static unsigned MadeSlot(uint64_t key, uint32_t tag) {
    return static_cast<unsigned>(((key ^ tag) * 0x9E3779B97F4A7C15ull) >> (64 - kMadeSlotBits));
  }
  // Folding: when the line is the same as the line two before it (and two
  // were made), it is only counted, and the line two back becomes the one
  // just before the next.
  bool countedRepeat(bool sameAsTwoBack) {
    if (foldLines_ != 2 || !sameAsTwoBack) return false;
    foldBack2_ ^= 1;
    ++repeats_;
    return true;
  }
  void access(Op op, unsigned width, uint32_t where, unsigned whereDigits, uint32_t value);
  // The watcher sees the access; true when nothing else takes lines.
  [[gnu::noinline]] bool watched(Op op, unsigned width, uint32_t where, unsigned whereDigits,
                                 uint32_t value);
  [[gnu::noinline]] void remake(MadeLine& made, Op op, unsigned width, uint32_t where,
                                unsigned whereDigits, uint32_t value);
  // A line of any kind: folded, or straight to emit.
  void line(const char* text, size_t length);
  void emit(const char* line, size_t length);
  void writeOut();
  // Folding of a line that does not repeat the line two before it (an
  // access line of Kind(op), or another line, kind 0, and its text):
  // the fold under way is written and the line kept as the last one made;
  // the caller writes it.
  void keepFolded(uint8_t kind, unsigned width, uint32_t where, unsigned whereDigits,
                  uint32_t value, const char* text = nullptr, size_t length = 0);
  void endFold();

  std::FILE* file_ = nullptr;
  std::ostream* stream_ = nullptr;
  bool capture_ = false;
  Watcher* watcher_ = nullptr;
  bool linesOn_ = false;  // a file, a stream or the captured lines take lines
  bool enabled_ = false;
  std::vector<char> buffer_;  // lines not yet handed to file_
  size_t used_ = 0;
  size_t lastLineAt_ = 0;  // where a line fits in the buffer at the latest
  bool quick_ = false;     // unfolded, and the file is the one sink
  MadeLine made_[1u << kMadeSlotBits];
  // The slots of the last two lines made that way, for repeatLastTwo
  // (quickLines_ of them, up to 2, since another line or a change).
  const MadeLine* quickBack2_ = nullptr;
  const MadeLine* quickBack1_ = nullptr;
  unsigned quickLines_ = 0;
  void quickRepeats(uint64_t pairs);
  // block (length bytes, whole lines, at most kLongestBlock) times more,
  // written where the buffer has room and copied from there in doubling
  // blocks.
  static constexpr unsigned kMostBlockLines = 6;
  static constexpr size_t kLongestBlock = kMostBlockLines * sizeof(MadeLine::text);
  void repeatBlock(const char* block, size_t length, uint64_t times);
  void fillRepeats(size_t length, uint64_t times);
  // The last two lines as made, for folding: fold_[foldBack2_] is the one
  // two before the next line. An access line is known by what it shows,
  // another line by its text.
  static uint8_t Kind(Op op) { return static_cast<uint8_t>(static_cast<uint8_t>(op) + 1); }
  struct FoldLine {
    uint8_t kind = 0;  // Kind(op) of an access line, 0 for another line
    uint32_t where = 0;
    uint32_t value = 0;
    unsigned width = 0;
    unsigned whereDigits = 0;
    size_t length = 0;
    char text[kLongestLine];  // lines without an op
  };
  bool folded_ = false;
  FoldLine fold_[2];
  unsigned foldBack2_ = 0;
  unsigned foldLines_ = 0;  // lines made so far, up to 2
  uint64_t repeats_ = 0;    // lines counted since the last one written
  std::vector<std::string> lines_;
};

}  // namespace sim

#endif
