// Flat real mode: A20 through the keyboard controller, NMI masked, then the
// platform's pass through protected mode for the 4 GB segment limits.
#include "hardware/flat_mode.h"

#include "base/physical_access.h"

namespace {

const uint16_t kKbcData = 0x60;
const uint16_t kKbcCommand = 0x64;  // reads give the status
const uint8_t kKbcInputFull = 0x02;
const uint16_t kPostCodePort = 0x80;
const uint16_t kCmosIndex = 0x70;

// About 100 ms of ISA cycles. A controller that never empties its input
// buffer stops holding up the run after this many polls; the set-up goes on
// as it does on machines whose A20 line is already on.
const uint32_t kKbcPollLimit = 100000;

void WaitControllerReady() {
  for (uint32_t polls = 0; polls < kKbcPollLimit; ++polls) {
    if ((PortIn8(kKbcCommand) & kKbcInputFull) == 0) return;
  }
}

}  // namespace

bool EnterFlatMode() {
  if (PlatformProtectionEnabled()) return false;  // virtual-8086 mode
  DisableInterrupts();

  WaitControllerReady();
  PortOut8(kKbcCommand, 0xD1);  // write output port
  WaitControllerReady();
  PortOut8(kPostCodePort, 0xDF);
  PortOut8(kKbcData, 0xDF);  // output port value with A20 on
  WaitControllerReady();
  PortOut8(kKbcCommand, 0xFF);
  WaitControllerReady();

  PortOut8(kCmosIndex, 0x8D);  // NMI off, CMOS index 0Dh
  PlatformLoadFlatSegments();
  return true;
}
