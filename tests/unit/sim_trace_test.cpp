// The bus trace: what its file gets is what its captured lines say, line for
// line, however the accesses repeat.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/trace.h"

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

TEST(SimTrace, FileGetsTheCapturedLinesWhateverRepeats) {
  sim::Trace captured;
  captured.setCapture(true);
  Accesses(captured);
  std::string expected;
  for (const std::string& line : captured.lines()) expected += line + "\n";

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    sim::Trace file;
    file.setFile(f);
    Accesses(file);
    file.setFile(nullptr);
  }
  std::rewind(f);
  std::string written;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) written.append(chunk, n);
  std::fclose(f);
  EXPECT_EQ(written, expected);
  EXPECT_NE(expected.find("r8 fff80000 40\nr8 fff80000 00\n"), std::string::npos) << expected;
}

}  // namespace
