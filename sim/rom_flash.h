// A plain ROM in the flash socket: reads return the cells, writes change
// nothing. Like any part it sees only its own address lines, so it is aliased
// below its size (address modulo size).
#ifndef PROMBURN_SIM_ROM_FLASH_H
#define PROMBURN_SIM_ROM_FLASH_H

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class RomFlash : public FlashPart {
 public:
  // size: a power of two.
  explicit RomFlash(std::vector<uint8_t> cells) : cells_(std::move(cells)) {}
  uint8_t read(uint32_t address) override { return cells_[address & (cells_.size() - 1)]; }
  void write(uint32_t, uint8_t) override { ++ignoredWrites_; }
  std::vector<uint8_t>& cells() override { return cells_; }
  void reset() override {}
  uint64_t ignoredWrites() const { return ignoredWrites_; }

 private:
  std::vector<uint8_t> cells_;
  uint64_t ignoredWrites_ = 0;
};

}  // namespace sim

#endif
