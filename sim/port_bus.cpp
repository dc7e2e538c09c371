#include "sim/port_bus.h"

#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
constexpr size_t kPorts = 0x10000;
}

PortBus::PortBus(Clock& clock) : clock_(clock), routes_(new uint8_t[kPorts]()) {}

void PortBus::attach(PortDevice* device) {
  if (devices_.size() == kMostDevices) std::abort();  // a board has a dozen at most
  devices_.push_back(device);
  // A port that no earlier device claimed may be this one's now.
  std::memset(routes_.get(), 0, kPorts);
}

uint8_t PortBus::lookUp(uint16_t port) {
  uint8_t route = kNoDevice;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i]->claims(port)) {
      route = static_cast<uint8_t>(i + 1);
      if (devices_[i]->changesMemoryMap()) route |= kMapChanges;
      break;
    }
  }
  return routes_[port] = route;
}

void PortBus::reset() {
  for (PortDevice* d : devices_) d->reset();
}

}  // namespace sim
