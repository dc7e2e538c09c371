// What a device model may reach of the machine it is fitted to. The device
// factories get one of these; a model keeps the references it needs.
#ifndef PROMBURN_SIM_MACHINE_CONTEXT_H
#define PROMBURN_SIM_MACHINE_CONTEXT_H

#include <functional>

#include "sim/device.h"
#include "sim/trace.h"

namespace sim {

struct CpuState;
struct BoardProfile;

struct MachineContext {
  Clock& clock;
  Trace& trace;
  CpuState& cpu;
  // Pulses the processor's reset line: the run ends after the current cycle.
  std::function<void()> pulseReset;
  // The fitted flash part once it exists (set before the chipset is built).
  FlashPart* flash = nullptr;
  // The profile the machine is built from.
  const BoardProfile* profile = nullptr;
  // The devices are built only to check the profile (they are thrown away
  // at once): a flash part keeps erased cells instead of generating its
  // contents, so that a board's BIOS image is made once, for the machine.
  bool checkingProfile = false;
};

}  // namespace sim

#endif
