#include "sim/post_ports.h"

#include "sim/port_bus.h"

namespace sim {

uint32_t PostPorts::in(uint16_t port, unsigned width) {
  if (port == 0x80) return lastPostCode_;
  return AllOnes(width);
}

void PostPorts::out(uint16_t port, uint32_t value, unsigned) {
  if (port == 0x80)
    lastPostCode_ = static_cast<uint8_t>(value);
  else
    ++delayWrites_;
}

void PostPorts::outRepeated(uint16_t port, uint32_t value, unsigned width, uint64_t count) {
  if (port == 0x80 || count == 0) return PortDevice::outRepeated(port, value, width, count);
  delayWrites_ += count;
}

}  // namespace sim
