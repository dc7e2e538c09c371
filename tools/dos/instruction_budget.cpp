// The instruction count and budget (see instruction_budget.h).
#include "tools/dos/instruction_budget.h"

#include <string>

#include "sim/exit_status.h"

namespace promburn_dos {

void InstructionBudget::start(uint32_t base, uint64_t budget, bool countInstructions) {
  base_ = base;
  budget_ = budget;
  segmentBlocks_.assign(0x10000, BlockCount{});
  limit_ = budget != 0 ? budget : UINT64_MAX;
  counting_ = countInstructions;
  blocksLeft_ = budget != 0 ? budget : UINT64_MAX;
}

// Called before each translated block runs: the one piece of work per
// block, so it is a table look-up and an addition; the rest is out of line.
void InstructionBudget::hookBlock(uc_engine*, uint64_t address, uint32_t size, void* p) {
  auto* self = static_cast<InstructionBudget*>(p);
  const uint64_t at = address - self->base_;
  if (!self->counting_) {
    if (--self->blocksLeft_ == 0) return self->pastBudget(address);
  } else {
    if (at < self->segmentBlocks_.size() && self->segmentBlocks_[at].size == size &&
        self->segmentBlocks_[at].count != 0) {
      self->executed_ += self->segmentBlocks_[at].count;
    } else {
      self->executed_ += self->otherBlock(address, size);
    }
    if (self->executed_ > self->limit_) return self->pastBudget(address);
  }
  if (at < self->watched_.size() && self->watched_[at] != 0)
    self->watch_(self->watchUser_, static_cast<uint32_t>(at));
}

void InstructionBudget::watchBlocks(const std::vector<uint32_t>& offsets, BlockWatch watch,
                                    void* user) {
  watched_.assign(0x10000, 0);
  for (uint32_t offset : offsets) {
    if (offset < watched_.size()) watched_[offset] = 1;
  }
  watch_ = watch;
  watchUser_ = user;
}

uint32_t InstructionBudget::otherBlock(uint64_t address, uint32_t size) {
  auto it = otherBlocks_.find((address << 16) | size);
  return it != otherBlocks_.end() ? it->second : countBlock(address, size);
}

uint32_t InstructionBudget::countBlock(uint64_t address, uint32_t size) {
  uc_tb tb{};
  uint32_t count = 1;
  if (uc_ctl_request_cache(cpu_.engine(), address, &tb) == UC_ERR_OK && tb.icount != 0) {
    count = tb.icount;
  }
  uint64_t at = address - base_;
  if (at < segmentBlocks_.size() && size != 0 && size <= 0xffff) {
    segmentBlocks_[at].size = static_cast<uint16_t>(size);
    segmentBlocks_[at].count = static_cast<uint16_t>(count);
  } else {
    otherBlocks_.emplace((address << 16) | size, count);
  }
  return count;
}

// The block's own address, not the CPU's EIP: Unicorn brings EIP up to
// date only where a hook asks for it, so at a block's start it may still
// name an earlier instruction.
void InstructionBudget::pastBudget(uint64_t address) {
  const uint32_t cs = cpu_.reg16(UC_X86_REG_CS);
  cpu_.fault(sim::kExitInstructionBudget,
             "the program ran past its budget of " + std::to_string(budget_) +
                 " instructions (at " + Hex(cs, 4) + ":" +
                 Hex(static_cast<uint32_t>(address - cs * 16) & 0xffff, 4) + ")");
}

}  // namespace promburn_dos
