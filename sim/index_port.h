// An index/data register pair at ports 22h (index) and 23h (data), the way
// the ST Client's integrated chipset exposes its configuration registers.
//
// A write to 22h selects a register; reads and writes of 23h then reach it.
// By default the index stays selected until 22h is written again. A board
// can instead make every access to 23h consume the index (the scheme of
// some processors' on-chip configuration registers): a second access to 23h
// without a new index then goes nowhere (reads FFh, writes dropped).
// Port 22h itself reads FFh.
//
// Register 51h bit 3 is the flash write protect: set at reset, cleared to
// let writes through.
#ifndef PROMBURN_SIM_INDEX_PORT_H
#define PROMBURN_SIM_INDEX_PORT_H

#include <cstdint>

#include "sim/device.h"

namespace sim {

class IndexPort : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x22;
  static constexpr uint16_t kDataPort = 0x23;
  static constexpr uint8_t kFlashControl = 0x51;
  static constexpr uint8_t kWriteProtect = 0x08;

  explicit IndexPort(bool indexPerAccess = false) : indexPerAccess_(indexPerAccess) { reset(); }

  bool claims(uint16_t port) const override { return port == kIndexPort || port == kDataPort; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override;

  uint8_t reg(uint8_t r) const { return regs_[r]; }
  bool flashWriteProtected() const { return regs_[kFlashControl] & kWriteProtect; }

 private:
  bool indexPerAccess_;
  bool indexValid_ = false;
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace sim

#endif
