// Finding the poll loops of the .COM (see poll_loop.h).
#include "tools/dos/poll_loop.h"

namespace promburn_dos {

namespace {

constexpr uint32_t kComOrigin = 0x100;

// The loop at com[at] (see poll_loop.h), if it is one.
bool LoopAt(const std::vector<uint8_t>& com, size_t at, PollLoop* loop) {
  auto byte = [&](size_t i) -> int { return at + i < com.size() ? com[at + i] : -1; };
  if (byte(0) != 0x64 || byte(1) != 0x67 || byte(2) != 0x8A) return false;
  const int modrm = byte(3);
  if (modrm < 0 || (modrm >> 6) != 0) return false;
  const int reg = (modrm >> 3) & 7;
  const int rm = modrm & 7;
  if (reg > 3 || rm == 4 || rm == 5) return false;  // a low byte register; [r32], no SIB or disp
  if (byte(4) != 0x64 || byte(5) != 0x67 || byte(6) != 0x32 || byte(7) != modrm) return false;
  size_t i = 8;
  if (reg == 0) {
    if (byte(i) != 0xA8 || byte(i + 1) != 0x40) return false;
    i += 2;
  } else {
    if (byte(i) != 0xF6 || byte(i + 1) != (0xC0 | reg) || byte(i + 2) != 0x40) return false;
    i += 3;
  }
  if (byte(i) != 0x74 || byte(i + 1) != 0x04) return false;
  i += 2;
  const size_t dec = i;
  if (byte(i) != 0x66 || byte(i + 1) < 0x48 || byte(i + 1) > 0x4F) return false;
  const int left = byte(i + 1) - 0x48;
  if (left == 4 || left == reg || left == rm) return false;  // not SP, nor a register the reads use
  i += 2;
  if (byte(i) != 0x75) return false;
  const int rel = static_cast<int8_t>(byte(i + 1));
  i += 2;
  if (static_cast<long>(i) + rel != 0) return false;  // back to the head
  loop->head = static_cast<uint32_t>(at) + kComOrigin;
  loop->count = static_cast<uint32_t>(at + dec) + kComOrigin;
  loop->exit = static_cast<uint32_t>(at + i) + kComOrigin;
  loop->value = static_cast<uint8_t>(reg);
  loop->address = static_cast<uint8_t>(rm);
  loop->left = static_cast<uint8_t>(left);
  return true;
}

// The status wait at com[at], if it is one.
bool StatusLoopAt(const std::vector<uint8_t>& com, size_t at, PollLoop* loop) {
  static const uint8_t kLoop[] = {0x64, 0x67, 0x88, 0x0B, 0xE6, 0xE0, 0xE6, 0xE0, 0x64, 0x67, 0x8A,
                                  0x13, 0xF6, 0xC2, 0x80, 0x75, 0x04, 0x66, 0x4E, 0x75, 0xEB};
  if (at + sizeof kLoop > com.size()) return false;
  for (size_t i = 0; i < sizeof kLoop; ++i) {
    if (com[at + i] != kLoop[i]) return false;
  }
  loop->kind = PollLoop::kStatus;
  loop->head = static_cast<uint32_t>(at) + kComOrigin;
  loop->count = loop->head + 17;
  loop->exit = loop->head + sizeof kLoop;
  loop->value = 2;    // DL
  loop->address = 3;  // EBX
  loop->left = 6;     // ESI
  return true;
}

// A 32-bit stack operand of a move or compare with register reg at com[at]:
// 67 66 op modrm 24, [esp] (modrm 00 reg 100) or [esp+disp8] (01 reg 100,
// then the displacement). Its length (0: not one) and displacement.
size_t StackOperandAt(const std::vector<uint8_t>& com, size_t at, uint8_t op, int reg,
                      uint8_t* disp) {
  auto byte = [&](size_t i) -> int { return at + i < com.size() ? com[at + i] : -1; };
  if (byte(0) != 0x67 || byte(1) != 0x66 || byte(2) != op || byte(4) != 0x24) return 0;
  if (byte(3) == (0x04 | reg << 3)) {
    *disp = 0;
    return 5;
  }
  if (byte(3) != (0x44 | reg << 3) || byte(5) < 0) return 0;
  *disp = static_cast<uint8_t>(byte(5));
  return 6;
}

// The top of a program loop: its bytes before the count's load.
bool TopBefore(const std::vector<uint8_t>& com, size_t before, const uint8_t* top, size_t size,
               size_t* first) {
  if (before < size) return false;
  for (size_t i = 0; i < size; ++i) {
    if (com[before - size + i] != top[i]) return false;
  }
  *first = before - size;
  return true;
}

// Whether the wait found at com[at] is the one of a driver's program loop
// (see poll_loop.h), all of it within the function r; if so, marks it. The
// JEDEC and sector-protected loops' toggle wait counts in ECX and takes its
// bytes at ESI; the firmware hub's status wait counts in ESI and takes them
// at EDI.
void MarkProgramLoop(const std::vector<uint8_t>& com, size_t at, const Range& r, PollLoop* loop) {
  static const uint8_t kJedecTop[] = {0x64, 0x67, 0xC6, 0x07, 0xAA, 0x64, 0x67, 0xC6,
                                      0x02, 0x55, 0x64, 0x67, 0xC6, 0x07, 0xA0, 0x67,
                                      0x8A, 0x06, 0x64, 0x67, 0x88, 0x03};
  static const uint8_t kSdpTop[] = {0x64, 0x67, 0xC6, 0x03, 0x10, 0x67,
                                    0x8A, 0x06, 0x64, 0x67, 0x88, 0x03};
  static const uint8_t kHubTop[] = {0x67, 0x8A, 0x17, 0x64, 0x67, 0x88, 0x2B, 0xE6, 0xE0, 0xE6,
                                    0xE0, 0x64, 0x67, 0x88, 0x13, 0xE6, 0xE0, 0xE6, 0xE0};
  const bool toggle = loop->kind == PollLoop::kToggle;
  if (toggle && (loop->value != 0 || loop->address != 3 || loop->left != 1)) return;
  const int count = loop->left;
  const int source = toggle ? 6 : 7;
  // The count's load just before the head, then the top's bytes before it.
  uint8_t pollsAt = 0;
  size_t load = 0;
  for (size_t n : {5, 6}) {
    if (load == 0 && at >= n && StackOperandAt(com, at - n, 0x8B, count, &pollsAt) == n) load = n;
  }
  if (load == 0) return;
  size_t first = 0;
  PollLoop::Program program = PollLoop::kPlain;
  if (!toggle) {
    if (TopBefore(com, at - load, kHubTop, sizeof kHubTop, &first)) program = PollLoop::kHub;
  } else if (TopBefore(com, at - load, kJedecTop, sizeof kJedecTop, &first)) {
    program = PollLoop::kJedec;
  } else if (TopBefore(com, at - load, kSdpTop, sizeof kSdpTop, &first)) {
    program = PollLoop::kSdp;
  }
  if (program == PollLoop::kPlain) return;
  // test count, count; jz end; inc ebx; inc source; cmp source, [esp+end];
  // jne top; end:
  const size_t exit = loop->exit - kComOrigin;
  const uint8_t kExit[] = {0x66, 0x85, static_cast<uint8_t>(0xC0 | count << 3 | count),
                           0x74, 0x00, 0x66,
                           0x43, 0x66, static_cast<uint8_t>(0x40 | source)};
  if (exit + sizeof kExit > com.size()) return;
  for (size_t i = 0; i < sizeof kExit; ++i) {
    if (i != 4 && com[exit + i] != kExit[i]) return;
  }
  uint8_t endAt = 0;
  const size_t compare = StackOperandAt(com, exit + sizeof kExit, 0x3B, source, &endAt);
  const size_t jne = exit + sizeof kExit + compare;
  const size_t end = jne + 2;
  if (compare == 0 || end > com.size() || com[jne] != 0x75 ||
      end + static_cast<int8_t>(com[jne + 1]) != first || exit + 5 + com[exit + 4] != end ||
      first + kComOrigin < r.begin || end + kComOrigin > r.begin + r.size) {
    return;
  }
  loop->program = program;
  loop->top = static_cast<uint32_t>(first) + kComOrigin;
  loop->end = static_cast<uint32_t>(end) + kComOrigin;
  loop->pollsAt = pollsAt;
  loop->endAt = endAt;
}

}  // namespace

std::vector<PollLoop> FindPollLoops(const std::vector<uint8_t>& com,
                                    const std::vector<Range>& code) {
  std::vector<PollLoop> loops;
  for (const Range& r : code) {
    if (r.begin < kComOrigin) continue;
    for (uint32_t off = r.begin; off < r.begin + r.size; ++off) {
      PollLoop loop;
      const uint32_t at = off - kComOrigin;
      if (at >= com.size() || !(LoopAt(com, at, &loop) || StatusLoopAt(com, at, &loop)) ||
          loop.exit > r.begin + r.size) {
        continue;
      }
      MarkProgramLoop(com, at, r, &loop);
      bool known = false;
      for (const PollLoop& l : loops) known = known || l.head == loop.head;
      if (!known) loops.push_back(loop);
    }
  }
  return loops;
}

}  // namespace promburn_dos
