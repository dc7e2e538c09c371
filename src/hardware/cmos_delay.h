// Small PC/AT services: busy-wait delays counted in hardware events, CMOS
// writes and invalidation, and the keyboard-controller restart.
#ifndef PROMBURN_HARDWARE_CMOS_DELAY_H
#define PROMBURN_HARDWARE_CMOS_DELAY_H

#include <stdint.h>

#include "base/physical_access.h"

// n byte writes to port E0h, about one ISA bus cycle (1 us) each.
void IoDelay(uint16_t n);
// The same inline, for a loop that pauses on every pass: a call would cost
// the loop the registers it holds.
const uint16_t kDelayPort = 0x00E0;
[[gnu::always_inline]] inline void IoDelayInline(uint16_t n) {
  // The value written means nothing to the port; a fixed one keeps every
  // build's bus cycles alike.
  for (uint16_t i = 0; i < n; ++i) PortOut8(kDelayPort, 0x00);
}
// The short pause after a Super I/O or index-port access: one write to
// port E0h.
void IoRecoveryPause();
// count waits for alternating levels of bit 4 of port 61h (the refresh
// toggle, about 15 us per level), the first for level 1. A count of 0 acts
// as 65536. A toggle that stops is noticed once (65536 polls); from then on
// to the end of the run each level is 15 writes to port E0h.
void WaitRefreshToggles(uint16_t count);
// The toggle is taken as running again (the start of a run).
void ResetDelayState();
// Port 70h := index (bit 7 masks NMI), three delay writes, port 71h := value,
// three delay writes.
void WriteCmos(uint8_t index, uint8_t value);
// Marks the CMOS checksum bad so that the next boot loads setup defaults.
void InvalidateCmos();
// Pulses the processor reset line through the keyboard controller and halts.
// Returns only if the processor resumes without a reset.
void RestartMachine();

#endif
