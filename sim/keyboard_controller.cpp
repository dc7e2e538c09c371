#include "sim/keyboard_controller.h"

namespace sim {

bool KeyboardController::inputFull() const {
  if (stuck_) return true;
  return written_ && clock_.now() < busyUntil_;
}

uint32_t KeyboardController::in(uint16_t port, unsigned) {
  if (port == 0x64) {
    // Bit 2 system flag (POST passed), bit 4 keyboard not inhibited.
    uint8_t status = 0x14;
    if (outputFull_) status |= 0x01;
    if (inputFull()) status |= 0x02;
    return status;
  }
  outputFull_ = false;
  return outputBuffer_;
}

void KeyboardController::out(uint16_t port, uint32_t value, unsigned) {
  if (inputFull()) {
    ++lostWrites_;
    return;
  }
  written_ = true;
  busyUntil_ = clock_.now() + kInputBusyNs;
  uint8_t byte = static_cast<uint8_t>(value);
  if (port == 0x64)
    command(byte);
  else
    data(byte);
}

void KeyboardController::command(uint8_t value) {
  expectOutputPort_ = false;
  if (value == 0xD1) {
    expectOutputPort_ = true;
  } else if (value == 0xD0) {
    outputBuffer_ = outputPort_;
    outputFull_ = true;
  } else if (value >= 0xF0) {
    // Pulse the output bits whose mask bit is clear; bit 0 is the reset line.
    if ((value & 0x01) == 0) pulseReset_();
  }
}

void KeyboardController::data(uint8_t value) {
  if (!expectOutputPort_) return;  // a byte for the keyboard itself: no keyboard model
  expectOutputPort_ = false;
  outputPort_ = value;
  if ((value & 0x01) == 0) {
    // The reset line is low active: writing it low resets the processor.
    outputPort_ |= 0x01;
    pulseReset_();
  }
}

void KeyboardController::reset() {
  outputPort_ = 0xDD;
  outputBuffer_ = 0;
  outputFull_ = false;
  expectOutputPort_ = false;
  written_ = false;
  busyUntil_ = 0;
  lostWrites_ = 0;
}

}  // namespace sim
