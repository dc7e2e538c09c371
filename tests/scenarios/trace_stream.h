// Bus traces checked and compared as they stream from the tools, so that a
// full flash (some hundred megabytes of trace per tool) never lands on disk
// and never sits whole in memory.
#ifndef PROMBURN_TESTS_SCENARIOS_TRACE_STREAM_H
#define PROMBURN_TESTS_SCENARIOS_TRACE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/scenarios/process.h"

namespace scenario {

// The tools' traces come folded (--trace-folded): a line "* N" stands for N
// more lines, each the same as the line two before it. Folding is a
// function of the lines alone, so the folded traces are compared as they
// are; line numbers are those of the unfolded trace.
// N when line is such a fold line, else 0.
uint64_t FoldCount(std::string_view line);

// Whole trace lines that must appear in the given order (others may come
// between) and lines that must not appear at all. A trailing CR is not part
// of a line. Fold lines are read as the lines they stand for.
class LineChecker {
 public:
  LineChecker(std::vector<std::string> wanted, std::vector<std::string> unwanted)
      : wanted_(std::move(wanted)), unwanted_(std::move(unwanted)) {}
  // (It keeps views of its own lines.)
  LineChecker(const LineChecker&) = delete;
  LineChecker& operator=(const LineChecker&) = delete;
  void feed(std::string_view line) {
    see(line);
    keep();
  }
  // The same for a line whose bytes stay where they are until keep(): the
  // lines of one chunk of a stream are seen where they lie, and kept once
  // at the chunk's end.
  void see(std::string_view line);
  void keep();
  // Empty when both hold (for the lines fed so far).
  std::string result() const;

 private:
  void check(std::string_view line);
  void unfold(uint64_t count);

  std::vector<std::string> wanted_;
  std::vector<std::string> unwanted_;
  size_t next_ = 0;
  uint64_t lineNo_ = 0;
  std::string problems_;
  std::string_view back2_, back1_;  // the last two lines (unfolded)
  std::string kept2_, kept1_;       // where they lie after keep()
};

// Receives the trace bytes of one or two tools as they come. With two it
// compares them byte for byte: the common part is dropped as soon as both
// have sent it, a few lines of it are kept as context, and after the first
// difference a few lines of each side are kept and the rest is read and
// dropped. A side whose unmatched bytes pile up past a limit is not ready
// for more, so a fast tool waits for a slow one instead of filling memory.
// Each side can also feed a LineChecker, line by line.
class TraceStreams : public TraceSink {
 public:
  // labels: one per side ("sim", "dos"); checkers: one per side, or null.
  TraceStreams(std::vector<std::string> labels, std::vector<LineChecker*> checkers);

  void data(size_t side, const char* bytes, size_t n) override;
  void end(size_t side) override;
  // False while the side is far ahead of the other and must wait.
  bool ready(size_t side) const override;

  // Empty when the two sides sent the same bytes (or there is one side);
  // otherwise where they part, with the lines before and after.
  std::string difference() const;

  static constexpr size_t kPendingLimit = 4 << 20;
  static constexpr size_t kContextLines = 6;

 private:
  struct Side {
    std::string label;
    LineChecker* checker = nullptr;
    std::string partialLine;  // the checker's unfinished line
    std::string pending;      // received, not yet compared
    size_t start = 0;         // first pending byte
    bool ended = false;
    std::string after;  // from the first difference on, a few lines
  };
  void feedChecker(Side& s, const char* bytes, size_t n);
  void advance();
  // n bytes alike on both sides, as from's pending bytes show them.
  void consumeMatched(const Side& from, size_t n);
  void diverge();
  void collectAfter(Side& s, const char* bytes, size_t n);
  size_t pendingSize(const Side& s) const { return s.pending.size() - s.start; }

  std::vector<Side> sides_;
  bool compare_ = false;
  bool diverged_ = false;
  uint64_t matchedLines_ = 0;  // of the unfolded trace
  std::string matchedTail_;    // the last bytes both sides sent alike
  // Where the matched bytes stand: outside a fold line, after the '*' that
  // starts a line, or in a fold line's count (foldDigits_ so far).
  enum class Fold { kNone, kStar, kDigits };
  Fold fold_ = Fold::kNone;
  char lastByte_ = '\n';  // the trace's start is a line start
  uint64_t foldDigits_ = 0;
  void countFolds(const char* p, size_t n);
};

}  // namespace scenario

#endif
