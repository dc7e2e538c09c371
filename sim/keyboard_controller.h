// The 8042 keyboard controller at ports 60h (data) and 64h (command/status),
// as far as the program uses it: the A20 gate in its output port and the
// processor reset line.
//
// A byte written to 60h or 64h fills the controller's input buffer (status
// bit 1) for kInputBusyNs of simulated time; a byte written while the buffer
// is still full is lost, as on the real controller. Command D1h makes the
// next data byte the output port (bit 1 = A20 gate, bit 0 = reset line, low
// active); D0h reads the output port back through 60h; FxH pulses the output
// bits whose mask bit is 0 (FEh pulses the reset line, FFh nothing).
#ifndef PROMBURN_SIM_KEYBOARD_CONTROLLER_H
#define PROMBURN_SIM_KEYBOARD_CONTROLLER_H

#include <cstdint>
#include <functional>

#include "sim/device.h"

namespace sim {

class KeyboardController : public PortDevice {
 public:
  static constexpr uint64_t kInputBusyNs = 4000;

  KeyboardController(Clock& clock, std::function<void()> pulseReset)
      : clock_(clock), pulseReset_(std::move(pulseReset)) {}

  bool claims(uint16_t port) const override { return port == 0x60 || port == 0x64; }
  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, uint32_t value, unsigned width) override;
  void reset() override;

  bool a20Enabled() const { return (outputPort_ & 0x02) != 0; }
  uint8_t outputPort() const { return outputPort_; }
  // Bytes written while the input buffer was still full.
  unsigned lostWrites() const { return lostWrites_; }

  // Fault: the input buffer never empties.
  void setInputBufferStuck(bool stuck) { stuck_ = stuck; }

 private:
  bool inputFull() const;
  void command(uint8_t value);
  void data(uint8_t value);

  Clock& clock_;
  std::function<void()> pulseReset_;
  bool stuck_ = false;
  uint8_t outputPort_ = 0xDD;  // A20 off, reset line high, as after power-on
  uint8_t outputBuffer_ = 0;
  bool outputFull_ = false;
  bool expectOutputPort_ = false;
  bool written_ = false;
  uint64_t busyUntil_ = 0;
  unsigned lostWrites_ = 0;
};

}  // namespace sim

#endif
