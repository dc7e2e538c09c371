#include "sim/port_bus.h"

namespace sim {

PortDevice* PortBus::find(uint16_t port) const {
  for (PortDevice* d : devices_)
    if (d->claims(port)) return d;
  return nullptr;
}

uint32_t PortBus::in(uint16_t port, unsigned width) {
  clock_.advance(kIsaIoCycleNs);
  ++cycles_;
  PortDevice* d = find(port);
  if (d == nullptr) return AllOnes(width);
  return d->in(port, width) & AllOnes(width);
}

void PortBus::out(uint16_t port, uint32_t value, unsigned width) {
  clock_.advance(kIsaIoCycleNs);
  ++cycles_;
  PortDevice* d = find(port);
  if (d != nullptr) d->out(port, value & AllOnes(width), width);
}

void PortBus::reset() {
  for (PortDevice* d : devices_) d->reset();
}

}  // namespace sim
