// promburn-dos's finder of the .COM's string moves (tools/dos/string_move.h):
// the prefixes in each order the assembler may write them, the source
// segment they name, and byte runs that are no such move.
#include "tools/dos/string_move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace promburn_dos {
namespace {

std::vector<StringMove> Find(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> com(3 + bytes.size() + 1, 0x90);  // the bytes at offset 103h
  std::copy(bytes.begin(), bytes.end(), com.begin() + 3);
  com.back() = 0xC3;
  return FindStringMoves(com, {{0x100, static_cast<uint32_t>(com.size())}});
}

TEST(StringMoves, EachPrefixOrderAndSourceAndNothingElse) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int source;  // -1: no move
    bool address32;
  } cases[] = {
      {"addr32 rep movsb (the copy into a DOS block)", {0x67, 0xF3, 0xA4}, 3, true},
      {"fs addr32 rep movsb (the copy out of one)", {0x64, 0x67, 0xF3, 0xA4}, 4, true},
      {"rep addr32 es movsb", {0xF3, 0x67, 0x26, 0xA4}, 0, true},
      {"addr32 cs rep movsb", {0x67, 0x2E, 0xF3, 0xA4}, 1, true},
      {"ss, gs", {0x36, 0x67, 0xF3, 0xA4}, 2, true},
      {"gs", {0x65, 0x67, 0xF3, 0xA4}, 5, true},
      {"16-bit addresses: SI, DI and CX (the compiler's copies)", {0xF3, 0xA4}, 3, false},
      {"16-bit, es", {0x26, 0xF3, 0xA4}, 0, false},
      {"no rep: one byte", {0x67, 0xA4}, -1, false},
      {"repne", {0x67, 0xF2, 0xA4}, -1, false},
      {"a word move", {0x67, 0xF3, 0xA5}, -1, false},
      {"two segment prefixes", {0x3E, 0x64, 0x67, 0xF3, 0xA4}, 4, true},
      {"operand size", {0x66, 0x67, 0xF3, 0xA4}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<StringMove> moves = Find(c.bytes);
    if (c.source < 0) {
      EXPECT_TRUE(moves.empty());
      continue;
    }
    ASSERT_EQ(moves.size(), 1u);
    // A move found inside the prefixes of another starts at its last
    // segment prefix, where no instruction runs.
    const uint32_t skipped = c.bytes[0] == 0x3E || c.bytes[0] == 0x66 ? 1 : 0;
    EXPECT_EQ(moves[0].head, 0x103u + skipped);
    EXPECT_EQ(moves[0].source, c.source);
    EXPECT_EQ(moves[0].address32, c.address32);
  }
}

TEST(StringMoves, OnlyWithinTheFunctions) {
  const std::vector<uint8_t> com = {0x67, 0xF3, 0xA4, 0xC3, 0x64, 0x67, 0xF3, 0xA4, 0xC3};
  // The first function ends inside the second move's prefixes.
  const std::vector<StringMove> moves = FindStringMoves(com, {{0x100, 4}, {0x104, 2}});
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].head, 0x100u);
}

}  // namespace
}  // namespace promburn_dos
