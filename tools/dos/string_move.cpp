// Finding the string moves of the .COM (see string_move.h).
#include "tools/dos/string_move.h"

namespace promburn_dos {

namespace {

// Searches the functions of the map for the bytes of a rep movsb with its prefixes and returns
// each one found once. FindStringMoves steps through the ranges in offsets of the program segment,
// which lie kComOrigin above the indexes into com, and MoveAt decides whether a move starts at an
// index.
constexpr uint32_t kComOrigin = 0x100;

// The segment register that a segment prefix names, else -1.
int SegmentOf(uint8_t prefix) {
  switch (prefix) {
    case 0x26:
      return 0;
    case 0x2E:
      return 1;
    case 0x36:
      return 2;
    case 0x3E:
      return 3;
    case 0x64:
      return 4;
    case 0x65:
      return 5;
  }
  return -1;
}

// The move at com[at], if one starts there; *length is its size.
bool MoveAt(const std::vector<uint8_t>& com, size_t at, StringMove* move, size_t* length) {
  int segment = -1;
  bool address32 = false;
  bool rep = false;
  // Three different prefixes and the opcode make four bytes at most. 64 67 F3 A4 gives source 4,
  // address32 true and length 4; a prefix kind that comes twice ends the match.
  for (size_t i = at; i < com.size() && i < at + 4; ++i) {
    const uint8_t b = com[i];
    if (b == 0xA4) {
      if (!rep) return false;
      move->head = static_cast<uint32_t>(at) + kComOrigin;
      move->source = static_cast<uint8_t>(segment < 0 ? 3 : segment);
      move->address32 = address32;
      *length = i + 1 - at;
      return true;
    }
    if (b == 0x67 && !address32) {
      address32 = true;
    } else if (b == 0xF3 && !rep) {
      rep = true;
    } else if (SegmentOf(b) >= 0 && segment < 0) {
      segment = SegmentOf(b);
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

std::vector<StringMove> FindStringMoves(const std::vector<uint8_t>& com,
                                        const std::vector<Range>& code) {
  std::vector<StringMove> moves;
  for (const Range& r : code) {
    if (r.begin < kComOrigin) continue;
    for (uint32_t off = r.begin; off < r.begin + r.size;) {
      StringMove move;
      size_t length = 0;
      const uint32_t at = off - kComOrigin;
      // A move must also end inside its function's range.
      if (at >= com.size() || !MoveAt(com, at, &move, &length) || off + length > r.begin + r.size) {
        ++off;
        continue;
      }
      bool known = false;
      // Ranges that overlap would otherwise give the same head twice.
      for (const StringMove& m : moves) known = known || m.head == move.head;
      if (!known) moves.push_back(move);
      // Skipping the whole move keeps its tail, such as the F3 A4 of 67 F3 A4, from counting as
      // another move.
      off += static_cast<uint32_t>(length);
    }
  }
  return moves;
}

}  // namespace promburn_dos
