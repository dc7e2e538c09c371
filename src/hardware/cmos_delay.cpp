// Delays, CMOS and restart.
#include "hardware/cmos_delay.h"

#include "base/physical_access.h"

namespace {

const uint16_t kDelayPort = 0x00E0;
const uint16_t kSystemControlPort = 0x0061;
const uint8_t kRefreshToggleBit = 0x10;
const uint16_t kCmosIndexPort = 0x0070;
const uint16_t kCmosDataPort = 0x0071;
const uint16_t kKeyboardCommandPort = 0x0064;
const uint8_t kPulseResetLine = 0xFE;

// The refresh toggle changes level about every 15 us. A port 61h read is at
// least one ISA I/O cycle (about 1 us), so 65536 polls are some 65 ms, over
// four thousand times a level's length. When the polls run out the level is
// taken as having come, and the toggle as stopped for the rest of the run:
// every later level is then timed by port E0h writes, one ISA cycle (about
// 1 us) each, 15 to a level. So a board whose bit 4 never moves pays the
// 65536 polls once, and each wait after that lasts about what was asked
// (never less), instead of 65536 polls a level: the erase poll of the JEDEC
// driver, 2000 waits of 67 levels, stays at some two seconds rather than
// hours.
const uint32_t kPollsPerLevel = 0x10000;
const uint16_t kDelayWritesPerLevel = 15;

bool g_refreshToggleStopped;  // set by ResetDelayState

// false when the polls ran out before the level came.
bool WaitForLevel(uint8_t wanted) {
  for (uint32_t polls = 0; polls < kPollsPerLevel; ++polls) {
    if ((PortIn8(kSystemControlPort) & kRefreshToggleBit) == wanted) return true;
  }
  return false;
}

}  // namespace

void IoDelay(uint16_t n) {
  // The value written means nothing to the port; a fixed one keeps every
  // build's bus cycles alike.
  for (uint16_t i = 0; i < n; ++i) PortOut8(kDelayPort, 0x00);
}

void IoRecoveryPause() { IoDelay(1); }

void ResetDelayState() { g_refreshToggleStopped = false; }

void WaitRefreshToggles(uint16_t count) {
  uint32_t left = (count == 0) ? 0x10000u : count;
  uint8_t wanted = kRefreshToggleBit;
  for (; left != 0; --left) {
    if (g_refreshToggleStopped) {
      IoDelay(kDelayWritesPerLevel);
    } else if (!WaitForLevel(wanted)) {
      g_refreshToggleStopped = true;
    }
    wanted ^= kRefreshToggleBit;
  }
}

void WriteCmos(uint8_t index, uint8_t value) {
  PortOut8(kCmosIndexPort, index);
  IoDelay(3);
  PortOut8(kCmosDataPort, value);
  IoDelay(3);
}

void InvalidateCmos() {
  // Every index keeps bit 7 set, so NMI stays masked.
  WriteCmos(0x8E, 0x40);  // diagnostic status: CMOS checksum bad
  WriteCmos(0xAE, 0xFF);  // checksum, high byte
  WriteCmos(0xAF, 0xFF);  // checksum, low byte
  WriteCmos(0xBE, 0xFF);
  WriteCmos(0xBF, 0xFF);
}

void RestartMachine() {
  // No wait for the controller's input buffer: the command is the last thing
  // the program asks of it. With interrupts off and NMI masked the halt
  // lasts until the reset; on a machine that ignores the command, or on a
  // platform that cannot restart, the halt returns and so does this.
  PortOut8(kKeyboardCommandPort, kPulseResetLine);
  HaltProcessor();
}
