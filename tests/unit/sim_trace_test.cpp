// The bus trace: what its file gets is what its captured lines say, line for
// line, however the accesses repeat; and folded, the same lines, with only
// the repeats of the line two before folded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/trace.h"
#include "tests/unit/same_text.h"

namespace {

// A status poll's two answers at one address, with accesses between them
// that differ from a poll line in one field only: the value, the address,
// the width, the direction, a port of the same number, and an event.
void Accesses(sim::Trace& t) {
  for (int i = 0; i < 5; ++i) {
    t.memRead(0xFFF80000, 0x40, 1);
    t.memRead(0xFFF80000, 0x00, 1);
  }
  t.memRead(0xFFF80000, 0x44, 1);
  t.memRead(0xFFF80001, 0x40, 1);
  t.memRead(0xFFF80000, 0x40, 2);
  t.memWrite(0xFFF80000, 0x40, 1);
  t.portIn(0x80, 0x40, 1);
  t.memRead(0x80, 0x40, 1);
  t.event("cli");
  t.memRead(0xFFF80000, 0x40, 1);
  t.memRead(0xFFF80000, 0x00, 1);
  t.memRead(0xFFF80000, 0x40, 4);
  t.memWrite(0xFFFFFFFF, 0xFFFFFFFF, 4);
  t.memWrite(0xFFFFFFFF, 0xFFFFFFFF, 4);
}

// Then many accesses drawn from a few hundred, so that the lines kept for
// the file's repeats are replaced and taken up again.
void ManyAccesses(sim::Trace& t) {
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t pick = (x >> 16) % 300;
    const uint32_t where = 0xFFF80000u + (pick % 50) * 0x1111u;
    const uint32_t value = pick / 50 * 0x21u;
    switch (pick % 4) {
      case 0:
        t.memRead(where, value, 1);
        break;
      case 1:
        t.memWrite(where, value, 1);
        break;
      case 2:
        t.portOut(static_cast<uint16_t>(where), value, 1);
        break;
      default:
        t.memRead(where, value * 0x01010101u, 4);
    }
  }
}

std::string ReadBack(std::FILE* f) {
  std::rewind(f);
  std::string written;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) written.append(chunk, n);
  return written;
}

TEST(SimTrace, FileGetsTheCapturedLinesWhateverRepeats) {
  sim::Trace captured;
  captured.setCapture(true);
  Accesses(captured);
  ManyAccesses(captured);
  std::string expected;
  for (const std::string& line : captured.lines()) expected += line + "\n";

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    sim::Trace file;
    file.setFile(f);
    Accesses(file);
    ManyAccesses(file);
    file.setFile(nullptr);
  }
  const std::string written = ReadBack(f);
  std::fclose(f);
  EXPECT_EQ(written, expected);
  EXPECT_NE(expected.find("r8 fff80000 40\nr8 fff80000 00\n"), std::string::npos) << expected;
}

// What a reader of a folded trace does: "* N" stands for N more lines, each
// the same as the line two before it.
std::vector<std::string> Unfold(const std::vector<std::string>& folded) {
  std::vector<std::string> lines;
  for (const std::string& line : folded) {
    if (line.rfind("* ", 0) == 0) {
      for (unsigned long n = std::stoul(line.substr(2)); n > 0; --n)
        lines.push_back(lines[lines.size() - 2]);
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(SimTrace, FoldedOnlyTheRepeatsOfTheLineTwoBeforeAreFolded) {
  sim::Trace t;
  t.setCapture(true);
  t.setFolded(true);
  for (uint32_t value : {0x40, 0x00, 0x40, 0x00, 0x40}) t.memRead(0xFFF80000, value, 1);
  for (int i = 0; i < 3; ++i) t.event("cli");
  t.memRead(0xFFF80000, 0x44, 1);
  for (uint32_t value : {0x40, 0x00, 0x40}) t.memRead(0xFFF80000, value, 1);
  t.flush();  // the fold under way at the end is written too
  EXPECT_EQ(t.lines(), (std::vector<std::string>{"r8 fff80000 40", "r8 fff80000 00", "* 3", "cli",
                                                 "cli", "* 1", "r8 fff80000 44", "r8 fff80000 40",
                                                 "r8 fff80000 00", "* 1"}));
}

TEST(SimTrace, FoldedTraceUnfoldsToTheTraceInEachSink) {
  sim::Trace plain;
  plain.setCapture(true);
  Accesses(plain);
  for (int i = 0; i < 4; ++i) Accesses(plain);  // whole repeats that are no folds

  sim::Trace folded;
  folded.setCapture(true);
  folded.setFolded(true);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  sim::Trace file;
  file.setFolded(true);
  file.setFile(f);
  for (sim::Trace* t : {&folded, &file}) {
    for (int i = 0; i < 5; ++i) Accesses(*t);
  }
  folded.flush();
  file.setFile(nullptr);
  EXPECT_EQ(Unfold(folded.lines()), plain.lines());
  EXPECT_LT(folded.lines().size(), plain.lines().size());
  std::string joined;
  for (const std::string& line : folded.lines()) joined += line + "\n";
  EXPECT_EQ(ReadBack(f), joined);
  std::fclose(f);
}

// A block of access lines repeated in bulk against the same lines made one
// by one, to a file, folded and not: where repeatsInBulk allows the bulk,
// the file is the same; where the lines would fold, or the fold does not
// end on the block, it refuses.
TEST(SimTrace, LinesRepeatedInBulkAreTheLinesOneByOne) {
  using Line = sim::Trace::AccessLine;
  const Line status[4] = {{Line::kWrite, 1, 0xFFF80000, 8, 0x70},
                          {Line::kOut, 1, 0xE0, 4, 0x00},
                          {Line::kOut, 1, 0xE0, 4, 0x00},
                          {Line::kRead, 1, 0xFFF80000, 8, 0x00}};
  // Its pairs fold: each line is the one two before it.
  const Line pairs[4] = {{Line::kWrite, 1, 0xFFF80000, 8, 0x70},
                         {Line::kRead, 1, 0xFFF80000, 8, 0x00},
                         {Line::kWrite, 1, 0xFFF80000, 8, 0x70},
                         {Line::kRead, 1, 0xFFF80000, 8, 0x00}};
  const Line three[3] = {{Line::kWrite, 1, 0xFFF80001, 8, 0x70},
                         {Line::kOut, 1, 0x80, 4, 0x55},
                         {Line::kRead, 1, 0xFFF80001, 8, 0x08}};
  auto make = [](sim::Trace& t, const Line& l) {
    switch (l.op) {
      case Line::kIn:
        return t.portIn(static_cast<uint16_t>(l.where), l.value, l.width);
      case Line::kOut:
        return t.portOut(static_cast<uint16_t>(l.where), l.value, l.width);
      case Line::kRead:
        return t.memRead(l.where, l.value, l.width);
      case Line::kWrite:
        return t.memWrite(l.where, l.value, l.width);
    }
  };
  const struct {
    const char* what;
    const Line* lines;
    unsigned count;
    bool folded;
    bool madeFirst;  // the block was made once just before
    bool bulk;
  } cases[] = {
      {"a status poll, folded", status, 4, true, true, true},
      {"a status poll, unfolded", status, 4, false, true, true},
      {"three lines, folded", three, 3, true, true, true},
      {"pairs that fold", pairs, 4, true, true, false},
      {"pairs, unfolded", pairs, 4, false, true, true},
      {"a fold that does not end on the block", status, 4, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* files[2] = {std::tmpfile(), std::tmpfile()};
    ASSERT_NE(files[0], nullptr);
    ASSERT_NE(files[1], nullptr);
    {
      sim::Trace bulk;
      sim::Trace single;
      for (sim::Trace* t : {&bulk, &single}) {
        t->setFolded(c.folded);
        t->setFile(files[t == &single]);
        t->event("cli");
        for (unsigned i = 0; i < c.count; ++i) make(*t, c.lines[c.madeFirst ? i : c.count - 1 - i]);
      }
      // More than the file buffer holds: the bulk writes it out on the way.
      const uint64_t times = 100000;
      ASSERT_EQ(bulk.repeatsInBulk(c.lines, c.count), c.bulk);
      if (c.bulk) {
        bulk.repeatLines(c.lines, c.count, times);
      } else {
        for (uint64_t k = 0; k < times; ++k)
          for (unsigned i = 0; i < c.count; ++i) make(bulk, c.lines[i]);
      }
      for (uint64_t k = 0; k < times; ++k)
        for (unsigned i = 0; i < c.count; ++i) make(single, c.lines[i]);
      // What follows is made alike: the fold state is as the lines left it.
      for (sim::Trace* t : {&bulk, &single}) {
        make(*t, c.lines[c.count - 2]);
        make(*t, c.lines[c.count - 1]);
        t->event("sti");
        t->setFile(nullptr);
      }
    }
    const std::string texts[2] = {ReadBack(files[0]), ReadBack(files[1])};
    for (std::FILE* f : files) std::fclose(f);
    EXPECT_GT(texts[1].size(), c.count * 10u);
    EXPECT_TRUE(SameText(texts[0], texts[1]));
  }
}

}  // namespace
