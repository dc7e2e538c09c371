// The POST code port 80h and the delay port E0h. A write to either is one ISA
// cycle and has no other effect; port 80h keeps the last code and reads it
// back, E0h reads all ones.
#ifndef PROMBURN_SIM_POST_PORTS_H
#define PROMBURN_SIM_POST_PORTS_H

#include <cstdint>

#include "sim/device.h"

namespace sim {

class PostPorts : public PortDevice {
 public:
  bool claims(uint16_t port) const override { return port == 0x80 || port == 0xE0; }
  bool changesMemoryMap() const override { return false; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void outRepeated(uint16_t port, uint32_t value, unsigned width, uint64_t count) override;
  void reset() override { lastPostCode_ = 0; }

  uint8_t lastPostCode() const { return lastPostCode_; }
  uint64_t delayWrites() const { return delayWrites_; }

 private:
  uint8_t lastPostCode_ = 0;
  uint64_t delayWrites_ = 0;
};

}  // namespace sim

#endif
