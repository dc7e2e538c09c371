// The blank blocks an erase pass passes over, for the run's report: 4 KB
// blocks of the flash that the program read from their first byte to their
// last in ascending order, every byte FFh, before the part received its first
// program command. The machine sets one to watch the flash reads at the start
// of each run; it lets go once the part has been programmed, so the reads of
// the program pass (the toggle polls among them) go unwatched.
#ifndef PROMBURN_SIM_BLANK_BLOCK_COUNTER_H
#define PROMBURN_SIM_BLANK_BLOCK_COUNTER_H

#include <cstdint>

#include "sim/device.h"
#include "sim/memory_map.h"

namespace sim {

class BlankBlockCounter final : public MemoryMap::FlashReadWatch {
 public:
  explicit BlankBlockCounter(const FlashPart& flash) : flash_(flash) {}

  // A new run: nothing counted, no run of blank bytes under way.
  void reset() {
    blocks_ = 0;
    next_ = kNoRun;
    length_ = 0;
  }
  uint64_t blocks() const { return blocks_; }

  bool flashRead(uint32_t address, uint8_t value) override;

 private:
  // A run's next address is 4 KB-aligned + n (n >= 1), never 1.
  static constexpr uint32_t kNoRun = 1;

  const FlashPart& flash_;
  uint64_t blocks_ = 0;
  uint32_t next_ = kNoRun;
  uint32_t length_ = 0;
};

}  // namespace sim

#endif
