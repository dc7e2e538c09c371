#include "sim/system_control_port.h"

namespace sim {

uint32_t SystemControlPort::in(uint16_t, unsigned) {
  uint8_t value = control_ & 0x0F;
  if (!refreshStuck_ && RefreshLevel(clock_.now())) value |= 0x10;
  return value;
}

void SystemControlPort::out(uint16_t, uint32_t value, unsigned) {
  control_ = static_cast<uint8_t>(value) & 0x0F;
}

}  // namespace sim
