// The I/O port bus: a list of port devices. A port that no device claims reads
// all ones of the access width and ignores writes. Every cycle costs one ISA
// I/O cycle of simulated time.
#ifndef PROMBURN_SIM_PORT_BUS_H
#define PROMBURN_SIM_PORT_BUS_H

#include <cstdint>
#include <vector>

#include "sim/device.h"

namespace sim {

class PortBus {
 public:
  explicit PortBus(Clock& clock) : clock_(clock) {}
  // The bus does not own the devices; the first device that claims a port
  // answers it.
  void attach(PortDevice* device) { devices_.push_back(device); }
  uint32_t in(uint16_t port, unsigned width);
  void out(uint16_t port, uint32_t value, unsigned width);
  void reset();
  uint64_t cycles() const { return cycles_; }
  void resetCounters() { cycles_ = 0; }

 private:
  PortDevice* find(uint16_t port) const;
  Clock& clock_;
  std::vector<PortDevice*> devices_;
  uint64_t cycles_ = 0;
};

// All ones of the given access width.
inline uint32_t AllOnes(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
}

}  // namespace sim

#endif
