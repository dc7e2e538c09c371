#include "sim/blank_block_counter.h"

namespace sim {

bool BlankBlockCounter::flashRead(uint32_t a, uint8_t value) {
  if (flash_.programCommands() != 0) return false;  // the erase pass is over
  if (value != 0xFF) {
    length_ = 0;
    next_ = kNoRun;
    return true;
  }
  if ((a & 0xFFF) == 0) {
    length_ = 0;
  } else if (a != next_) {
    next_ = kNoRun;
    return true;
  }
  next_ = a + 1;
  if (++length_ == 0x1000) {
    ++blocks_;
    next_ = kNoRun;
  }
  return true;
}

}  // namespace sim
