#include "tests/scenarios/trace_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/common/escapes.h"

namespace scenario {

namespace {

// Bytes of common trace kept to show the lines before a difference.
constexpr size_t kTailBytes = 4096;
// Bytes of each side kept from the first difference on.
constexpr size_t kAfterBytes = 2048;

// The newlines in [p, p + n). Every byte of a full flash's trace passes
// here once: with SSE2, sixteen bytes are compared at a time and the
// matches summed per byte lane (at most 255 rounds before the lanes are
// added up); else eight at a time in a word, where a byte of x is 0
// exactly where p holds '\n', and t has bit 7 set in exactly the zero
// bytes of x.
size_t CountLines(const char* p, size_t n) {
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i newlines = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    const size_t rounds = std::min<size_t>((n - i) / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (size_t r = 0; r < rounds; ++r, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, newlines));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#else
  constexpr uint64_t kNewlines = 0x0A0A0A0A0A0A0A0Aull;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    const uint64_t x = word ^ kNewlines;
    const uint64_t t = ~(((x & kLow7) + kLow7) | x | kLow7);
    // Bytes of 0 or 1, summed into the top byte by the multiplication.
    count += static_cast<size_t>(((t >> 7) * 0x0101010101010101ull) >> 56);
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// How many leading bytes a and b share, of n: whole blocks by memcmp, then
// the block where they part byte by byte.
size_t CommonPrefix(const char* a, const char* b, size_t n) {
  constexpr size_t kBlock = 4096;
  size_t at = 0;
  while (at + kBlock <= n && std::memcmp(a + at, b + at, kBlock) == 0) at += kBlock;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

// The last `count` whole or partial lines of `text`, each as an escaped,
// indented line.
std::vector<std::string> LastLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  size_t end = text.size();
  while (lines.size() < count && end > 0) {
    size_t from = text.rfind('\n', end - 1);
    size_t begin = from == std::string::npos ? 0 : from + 1;
    lines.push_back(text.substr(begin, end - begin));
    if (from == std::string::npos) break;
    end = from;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> FirstLines(const std::string& text, size_t count) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (lines.size() < count && pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

uint64_t FoldCount(std::string_view line) {
  if (line.size() < 3 || line[0] != '*' || line[1] != ' ') return 0;
  uint64_t n = 0;
  for (size_t i = 2; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9' || n > UINT64_MAX / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  return n;
}

void LineChecker::see(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const uint64_t n = FoldCount(line)) return unfold(n);
  check(line);
  back2_ = back1_;
  back1_ = line;
}

void LineChecker::keep() {
  std::string two(back2_), one(back1_);
  kept2_.swap(two);
  kept1_.swap(one);
  back2_ = kept2_;
  back1_ = kept1_;
}

void LineChecker::check(std::string_view line) {
  ++lineNo_;
  if (next_ < wanted_.size() && line == wanted_[next_]) ++next_;
  for (const std::string& bad : unwanted_)
    if (line == bad) problems_ += "unwanted line " + std::to_string(lineNo_) + ": " + bad + "\n";
}

// The count lines that repeat back2_, back1_, back2_, ... in turn, without
// going through them one by one.
void LineChecker::unfold(uint64_t count) {
  const uint64_t first = lineNo_ + 1;
  for (uint64_t k = 0; k < count && next_ < wanted_.size();) {
    const std::string_view line = k % 2 == 0 ? back2_ : back1_;
    const std::string_view other = k % 2 == 0 ? back1_ : back2_;
    if (line == wanted_[next_]) {
      ++next_;
      ++k;
    } else if (other == wanted_[next_]) {
      ++k;  // the next line of the run is the wanted one
    } else {
      break;  // no line of the run is
    }
  }
  for (const std::string& bad : unwanted_) {
    if (bad != back2_ && !(count > 1 && bad == back1_)) continue;
    problems_ += "unwanted lines among " + std::to_string(first) + " to " +
                 std::to_string(first + count - 1) + ": " + bad + "\n";
  }
  lineNo_ += count;
  if (count % 2 == 1) std::swap(back2_, back1_);
}

std::string LineChecker::result() const {
  std::string problems = problems_;
  if (next_ < wanted_.size())
    problems +=
        "line not found (in order, after the earlier wanted lines): " + wanted_[next_] + "\n";
  return problems;
}

TraceStreams::TraceStreams(std::vector<std::string> labels, std::vector<LineChecker*> checkers) {
  for (size_t i = 0; i < labels.size(); ++i) {
    Side s;
    s.label = labels[i];
    s.checker = i < checkers.size() ? checkers[i] : nullptr;
    sides_.push_back(std::move(s));
  }
  compare_ = sides_.size() == 2;
}

void TraceStreams::feedChecker(Side& s, const char* bytes, size_t n) {
  if (!s.checker) return;
  const char* p = bytes;
  const char* end = bytes + n;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) {
      s.partialLine.append(p, static_cast<size_t>(end - p));
      break;
    }
    if (s.partialLine.empty()) {
      s.checker->see(std::string_view(p, static_cast<size_t>(nl - p)));
    } else {
      s.partialLine.append(p, static_cast<size_t>(nl - p));
      s.checker->feed(s.partialLine);
      s.partialLine.clear();
    }
    p = nl + 1;
  }
  s.checker->keep();
}

void TraceStreams::data(size_t side, const char* bytes, size_t n) {
  Side& s = sides_[side];
  feedChecker(s, bytes, n);
  if (!compare_) return;
  if (diverged_) {
    collectAfter(s, bytes, n);
    return;
  }
  // While the other side is ahead, the new bytes are compared where they
  // arrived; only what runs past the other side, or differs, is kept.
  Side& other = sides_[1 - side];
  if (pendingSize(s) == 0 && pendingSize(other) != 0) {
    const size_t m = std::min(n, pendingSize(other));
    if (CommonPrefix(bytes, other.pending.data() + other.start, m) == m) {
      consumeMatched(other, m);
      bytes += m;
      n -= m;
    }
  }
  s.pending.append(bytes, n);
  advance();
}

void TraceStreams::end(size_t side) {
  Side& s = sides_[side];
  s.ended = true;
  if (s.checker && !s.partialLine.empty()) {
    s.checker->feed(s.partialLine);
    s.partialLine.clear();
  }
  if (compare_ && !diverged_) advance();
}

bool TraceStreams::ready(size_t side) const {
  return !compare_ || diverged_ || pendingSize(sides_[side]) < kPendingLimit;
}

// A fold line "* N" is one line of the folded trace and N of the unfolded
// one: its N - 1 more are added when its end is matched. No other line has
// a '*', so the bytes between fold lines are skipped by memchr.
void TraceStreams::countFolds(const char* p, size_t n) {
  const char* end = p + n;
  while (p < end) {
    switch (fold_) {
      case Fold::kNone: {
        const char* star =
            static_cast<const char*>(std::memchr(p, '*', static_cast<size_t>(end - p)));
        if (star == nullptr) {
          lastByte_ = end[-1];
          return;
        }
        if ((star == p ? lastByte_ : star[-1]) == '\n') fold_ = Fold::kStar;
        lastByte_ = '*';
        p = star + 1;
        break;
      }
      case Fold::kStar:
        fold_ = *p == ' ' ? Fold::kDigits : Fold::kNone;
        foldDigits_ = 0;
        lastByte_ = *p++;
        break;
      case Fold::kDigits:
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
          foldDigits_ = foldDigits_ * 10 + static_cast<uint64_t>(*p - '0');
        if (p == end) {
          lastByte_ = end[-1];
          return;
        }
        if (*p == '\n' && foldDigits_ != 0) matchedLines_ += foldDigits_ - 1;
        fold_ = Fold::kNone;
        lastByte_ = *p++;
        break;
    }
  }
}

void TraceStreams::consumeMatched(const Side& from, size_t n) {
  if (n == 0) return;
  const char* p = from.pending.data() + from.start;
  matchedLines_ += CountLines(p, n);
  countFolds(p, n);
  if (n >= kTailBytes) {
    matchedTail_.assign(p + n - kTailBytes, kTailBytes);
  } else {
    matchedTail_.append(p, n);
    if (matchedTail_.size() > 2 * kTailBytes)
      matchedTail_.erase(0, matchedTail_.size() - kTailBytes);
  }
  // Each side with bytes pending gives up the matched ones (a side that
  // compared its new bytes in place has none).
  for (Side& s : sides_) {
    if (pendingSize(s) == 0) continue;
    s.start += n;
    // Drop the compared bytes once they are most of the buffer.
    if (s.start > (1 << 20) && s.start * 2 > s.pending.size()) {
      s.pending.erase(0, s.start);
      s.start = 0;
    }
  }
}

void TraceStreams::advance() {
  Side& a = sides_[0];
  Side& b = sides_[1];
  const size_t n = std::min(pendingSize(a), pendingSize(b));
  const char* pa = a.pending.data() + a.start;
  const char* pb = b.pending.data() + b.start;
  const size_t same = CommonPrefix(pa, pb, n);
  consumeMatched(a, same);
  if (same < n) {
    diverge();
    return;
  }
  // One side ended while the other still has bytes: they part here.
  if ((a.ended && pendingSize(a) == 0 && pendingSize(b) > 0) ||
      (b.ended && pendingSize(b) == 0 && pendingSize(a) > 0))
    diverge();
}

void TraceStreams::collectAfter(Side& s, const char* bytes, size_t n) {
  if (s.after.size() >= kAfterBytes || CountLines(s.after.data(), s.after.size()) >= kContextLines)
    return;
  s.after.append(bytes, std::min(n, kAfterBytes - s.after.size()));
}

void TraceStreams::diverge() {
  diverged_ = true;
  for (Side& s : sides_) {
    s.after.assign(s.pending, s.start, std::min(pendingSize(s), kAfterBytes));
    s.pending.clear();
    s.pending.shrink_to_fit();
    s.start = 0;
  }
}

std::string TraceStreams::difference() const {
  if (!compare_ || !diverged_) return "";
  // The line that differs starts with the common part after the last
  // line break both sides sent.
  const size_t lineStart = matchedTail_.rfind('\n');
  const std::string common =
      lineStart == std::string::npos ? matchedTail_ : matchedTail_.substr(0, lineStart + 1);
  const std::string partial =
      lineStart == std::string::npos ? std::string() : matchedTail_.substr(lineStart + 1);
  std::string msg = "traces part at line " + std::to_string(matchedLines_ + 1) + "\n";
  std::vector<std::string> before =
      LastLines(common.empty() ? common : common.substr(0, common.size() - 1), kContextLines);
  if (!before.empty()) {
    msg += "  the lines before, alike:\n";
    for (const std::string& line : before) msg += "           " + tools::EscapeBytes(line) + "\n";
  }
  for (const Side& s : sides_) {
    std::vector<std::string> next = FirstLines(partial + s.after, kContextLines);
    std::string label = s.label + ":";
    label.resize(std::max<size_t>(label.size() + 1, 11), ' ');
    if (next.empty()) {
      msg += "  " + label + "(end of trace)\n";
      continue;
    }
    for (size_t k = 0; k < next.size(); ++k)
      msg += "  " + (k == 0 ? label : std::string(label.size(), ' ')) +
             tools::EscapeBytes(next[k]) + "\n";
  }
  return msg;
}

}  // namespace scenario
