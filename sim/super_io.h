// An IT87-series Super I/O's configuration interface at ports 2Eh (index)
// and 2Fh (data).
//
// After reset the chip waits for its entry key: the bytes 87h, 01h, 55h, 55h
// written to 2Eh one after the other. A wrong byte starts the match again
// (87h counts as the first byte of a new try). Until the key is complete the
// chip ignores writes to 2Fh and both ports read FFh. In configuration mode
// 2Eh selects a register and 2Fh reads or writes it; writing a value with
// bit 1 set to register 02h (configuration control) returns the chip to
// waiting for the key.
//
// Registers: 07h logical device number, 20h/21h chip id (8705h), 22h version,
// 23h clock selection, and 24h, whose bit 2 drives the flash part's write
// enable on boards that route it through the Super I/O (0 at reset: writes
// blocked).
#ifndef PROMBURN_SIM_SUPER_IO_H
#define PROMBURN_SIM_SUPER_IO_H

#include <cstdint>

#include "sim/device.h"

namespace sim {

class SuperIo : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x2E;
  static constexpr uint16_t kDataPort = 0x2F;
  static constexpr uint8_t kFlashWriteEnable = 0x04;  // register 24h bit 2

  SuperIo() { reset(); }

  bool claims(uint16_t port) const override { return port == kIndexPort || port == kDataPort; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override;

  bool configMode() const { return keyMatched_ == 4; }
  uint8_t reg(uint8_t r) const { return regs_[r]; }
  bool flashWriteEnabled() const { return regs_[0x24] & kFlashWriteEnable; }

 private:
  uint8_t inByte(uint16_t port);
  void outByte(uint16_t port, uint8_t value);

  unsigned keyMatched_ = 0;  // bytes of the entry key seen so far; 4 = configuration mode
  uint8_t index_ = 0;
  uint8_t regs_[256] = {};
};

}  // namespace sim

#endif
