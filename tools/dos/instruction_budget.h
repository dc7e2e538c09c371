// The instructions the program has run, and the budget that stops a run
// past it (--budget, exit status 7; by default a guard against a hang).
//
// Counted per block: the block hook adds each translated block's
// instruction count, asked once of Unicorn's translation cache and kept.
// The counts of blocks in the program segment (where all of the program's
// code runs) are kept by offset, others by address and size. Looking the
// counts up costs every block some time, so they are counted only when
// --report shows them or --budget gave a budget. The default budget, a
// guard against a hang, counts blocks instead: every block holds at least
// one instruction, so a run it stops has run past the budget in
// instructions too, and like every other budget it does not depend on the
// host's speed or load.
//
// hookBlock runs before every block: a table look-up and an addition, with
// the rest out of line. Its user data is the InstructionBudget itself.
#ifndef PROMBURN_TOOLS_DOS_INSTRUCTION_BUDGET_H
#define PROMBURN_TOOLS_DOS_INSTRUCTION_BUDGET_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/dos/cpu.h"

namespace promburn_dos {

class InstructionBudget {
 public:
  explicit InstructionBudget(Cpu& cpu) : cpu_(cpu) {}

  // Before the run: the program segment starts at linear address base; the
  // run may take budget instructions (0: no limit); countInstructions counts
  // them (else the budget is taken in blocks).
  void start(uint32_t base, uint64_t budget, bool countInstructions);
  // Whether the block hook is needed: something is counted.
  bool hooked() const { return counting_ || budget_ != 0; }

  // The block hook (UC_HOOK_BLOCK), with this object as its user data.
  static void hookBlock(uc_engine*, uint64_t address, uint32_t size, void* self);

  // Calls watch(user, offset) after counting each block that starts at one
  // of offsets in the program segment (below 10000h).
  using BlockWatch = void (*)(void* user, uint32_t offset);
  void watchBlocks(const std::vector<uint32_t>& offsets, BlockWatch watch, void* user);

  // Instructions run so far (of the blocks counted).
  uint64_t executed() const { return executed_; }

  // The blocks that promburn-dos runs in place of the emulator (the poll
  // loops, tools/dos/poll_loop.h, and the string moves,
  // tools/dos/string_move.h), counted as hookBlock counts them:
  // whether passes passes of a loop, of blocks blocks and instructions
  // instructions each, all run without ending the run (the last pass is the
  // one that could), and then their run.
  bool passesFit(uint64_t passes, uint64_t blocks, uint64_t instructions) const {
    if (!hooked() || passes == 0) return true;
    return counting_ ? executed_ + passes * instructions <= limit_ : blocksLeft_ > passes * blocks;
  }
  void runPasses(uint64_t passes, uint64_t blocks, uint64_t instructions) {
    if (!counting_) {
      if (hooked()) blocksLeft_ -= passes * blocks;
      return;
    }
    executed_ += passes * instructions;
  }

 private:
  [[gnu::noinline]] uint32_t otherBlock(uint64_t address, uint32_t size);
  uint32_t countBlock(uint64_t address, uint32_t size);
  // A run past the budget at the block that starts at linear address.
  [[gnu::noinline]] void pastBudget(uint64_t address);

  Cpu& cpu_;
  uint32_t base_ = 0;
  uint64_t budget_ = 0;
  bool counting_ = false;
  uint64_t blocksLeft_ = 0;  // of the budget taken in blocks
  uint64_t executed_ = 0;
  uint64_t limit_ = 0;  // executed_ past this ends the run
  struct BlockCount {
    uint16_t size = 0;
    uint16_t count = 0;  // 0: not seen yet
  };
  std::vector<BlockCount> segmentBlocks_;
  std::vector<uint8_t> watched_;  // by offset, when watchBlocks named some
  BlockWatch watch_ = nullptr;
  void* watchUser_ = nullptr;
  std::unordered_map<uint64_t, uint32_t> otherBlocks_;
};

}  // namespace promburn_dos

#endif
