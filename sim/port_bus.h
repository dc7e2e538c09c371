// The I/O port bus: a list of port devices. A port that no device claims reads
// all ones of the access width and ignores writes. Every cycle costs one ISA
// I/O cycle of simulated time.
#ifndef PROMBURN_SIM_PORT_BUS_H
#define PROMBURN_SIM_PORT_BUS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/device.h"

namespace sim {

// All ones of the given access width.
inline uint32_t AllOnes(unsigned width) {
  return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
}

class PortBus {
 public:
  explicit PortBus(Clock& clock);
  // The bus does not own the devices; the first device that claims a port
  // answers it.
  void attach(PortDevice* device);
  // One cycle. *mapMayChange is set to whether the device that answered
  // may have changed the memory map (PortDevice::changesMemoryMap).
  uint32_t in(uint16_t port, unsigned width, bool* mapMayChange) {
    PortDevice* d = cycle(port, mapMayChange);
    return d != nullptr ? d->in(port, width) & AllOnes(width) : AllOnes(width);
  }
  void out(uint16_t port, uint32_t value, unsigned width, bool* mapMayChange) {
    PortDevice* d = cycle(port, mapMayChange);
    if (d != nullptr) d->out(port, value & AllOnes(width), width);
  }
  uint32_t in(uint16_t port, unsigned width) {
    bool ignored;
    return in(port, width, &ignored);
  }
  void out(uint16_t port, uint32_t value, unsigned width) {
    bool ignored;
    out(port, value, width, &ignored);
  }
  // The quick way for a port whose device is known and leaves the memory
  // map alone (the delay port, say): quiet(port), then the cycle by
  // quietIn or quietOut, which do what in and out do.
  bool quiet(uint16_t port) const {
    const uint8_t route = routes_[port];
    return route != 0 && (route & kMapChanges) == 0;
  }
  uint32_t quietIn(uint16_t port, unsigned width) {
    PortDevice* d = quietCycle(port);
    return d != nullptr ? d->in(port, width) & AllOnes(width) : AllOnes(width);
  }
  void quietOut(uint16_t port, uint32_t value, unsigned width) {
    PortDevice* d = quietCycle(port);
    if (d != nullptr) d->out(port, value & AllOnes(width), width);
  }
  // count such writes of one value at once.
  void quietOutRepeated(uint16_t port, uint32_t value, unsigned width, uint64_t count) {
    clock_.advance(count * kIsaIoCycleNs);
    cycles_ += count;
    const uint8_t route = routes_[port];
    if (route != kNoDevice)
      devices_[route - 1]->outRepeated(port, value & AllOnes(width), width, count);
  }
  void reset();
  uint64_t cycles() const { return cycles_; }
  void resetCounters() { cycles_ = 0; }

 private:
  // Which device answers a port, looked up on the port's first cycle: 0 not
  // yet, kNoDevice none, else the device's index + 1, with kMapChanges set
  // when the device may change the memory map.
  static constexpr uint8_t kNoDevice = 0x7F;
  static constexpr uint8_t kMapChanges = 0x80;
  static constexpr size_t kMostDevices = kNoDevice - 1;
  // The cycle's time and count, and the device that answers it.
  PortDevice* cycle(uint16_t port, bool* mapMayChange) {
    clock_.advance(kIsaIoCycleNs);
    ++cycles_;
    uint8_t route = routes_[port];
    if (route == 0) route = lookUp(port);
    *mapMayChange = (route & kMapChanges) != 0;
    route &= static_cast<uint8_t>(~kMapChanges);
    return route == kNoDevice ? nullptr : devices_[route - 1];
  }
  uint8_t lookUp(uint16_t port);
  PortDevice* quietCycle(uint16_t port) {
    clock_.advance(kIsaIoCycleNs);
    ++cycles_;
    const uint8_t route = routes_[port];
    return route == kNoDevice ? nullptr : devices_[route - 1];
  }
  Clock& clock_;
  std::vector<PortDevice*> devices_;
  std::unique_ptr<uint8_t[]> routes_;  // one per port
  uint64_t cycles_ = 0;
};

}  // namespace sim

#endif
