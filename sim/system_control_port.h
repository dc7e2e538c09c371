// System control port B at 61h. Bit 4 is the refresh-request toggle: it
// changes level every 15.0857 us of simulated time, whatever reads it (or,
// with the stuck fault, never: it stays at 0). Bits 0-3 read back what was
// written.
#ifndef PROMBURN_SIM_SYSTEM_CONTROL_PORT_H
#define PROMBURN_SIM_SYSTEM_CONTROL_PORT_H

#include <cstdint>

#include "sim/device.h"

namespace sim {

class SystemControlPort : public PortDevice {
 public:
  // One level of the toggle lasts 150857 / 10 ns.
  static constexpr uint64_t kHalfPeriodTenthNs = 150857;

  explicit SystemControlPort(const Clock& clock) : clock_(clock) {}
  bool claims(uint16_t port) const override { return port == 0x61; }
  bool changesMemoryMap() const override { return false; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override { control_ = 0; }
  // A board whose refresh toggle never moves ("systemControlPort":
  // {"faults": {"refreshToggleStuck": true}}).
  void setRefreshStuck(bool stuck) { refreshStuck_ = stuck; }

  // The toggle's level at a given simulated time.
  static bool RefreshLevel(uint64_t ns) { return ((ns * 10 / kHalfPeriodTenthNs) & 1) != 0; }

 private:
  const Clock& clock_;
  uint8_t control_ = 0;
  bool refreshStuck_ = false;
};

}  // namespace sim

#endif
