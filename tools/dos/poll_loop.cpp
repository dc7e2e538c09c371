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

// Whether the toggle wait found at com[at] (AL, [EBX], ECX) is the one of
// the JEDEC program loop (see poll_loop.h), all of it within the function
// r; if so, marks it.
void MarkProgramLoop(const std::vector<uint8_t>& com, size_t at, const Range& r, PollLoop* loop) {
  static const uint8_t kBefore[] = {0x64, 0x67, 0xC6, 0x07, 0xAA, 0x64, 0x67, 0xC6, 0x02,
                                    0x55, 0x64, 0x67, 0xC6, 0x07, 0xA0, 0x67, 0x8A, 0x06,
                                    0x64, 0x67, 0x88, 0x03, 0x67, 0x66, 0x8B, 0x4C, 0x24};
  static const uint8_t kAfter[] = {0x66, 0x85, 0xC9, 0x74, 0x0C, 0x66, 0x43,
                                   0x66, 0x46, 0x67, 0x66, 0x3B, 0x74, 0x24};
  constexpr size_t kTop = sizeof kBefore + 1;  // and the count's displacement
  if (loop->value != 0 || loop->address != 3 || loop->left != 1 || at < kTop) return;
  const size_t top = at - kTop;
  const size_t exit = loop->exit - kComOrigin;
  const size_t end = exit + sizeof kAfter + 3;  // the displacement and the jne
  if (top + kComOrigin < r.begin || end + kComOrigin > r.begin + r.size || end > com.size()) {
    return;
  }
  for (size_t i = 0; i < sizeof kBefore; ++i) {
    if (com[top + i] != kBefore[i]) return;
  }
  for (size_t i = 0; i < sizeof kAfter; ++i) {
    if (com[exit + i] != kAfter[i]) return;
  }
  if (com[end - 2] != 0x75 || end + static_cast<int8_t>(com[end - 1]) != top) return;
  loop->program = true;
  loop->top = static_cast<uint32_t>(top) + kComOrigin;
  loop->end = static_cast<uint32_t>(end) + kComOrigin;
  loop->pollsAt = com[at - 1];
  loop->endAt = com[end - 3];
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
      if (loop.kind == PollLoop::kToggle) MarkProgramLoop(com, at, r, &loop);
      bool known = false;
      for (const PollLoop& l : loops) known = known || l.head == loop.head;
      if (!known) loops.push_back(loop);
    }
  }
  return loops;
}

}  // namespace promburn_dos
