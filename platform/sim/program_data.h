// The program's data as the simulated firmware sees it.
//
// On a real PC the firmware flash service gets buffer arguments as 16-bit
// offsets in the program's data segment. The native build has no such
// segment, so dos::DataOffsetOf maps the program's data onto one: the run
// state g_run (which holds every buffer the program hands out) starts at
// kRunStateOffset (src/base/run_state.h), byte for byte, where the DOS link
// places it too. ProgramDataAt turns an offset back into host memory.
#ifndef PROMBURN_PLATFORM_SIM_PROGRAM_DATA_H
#define PROMBURN_PLATFORM_SIM_PROGRAM_DATA_H

#include <cstddef>
#include <cstdint>

#include "base/run_state.h"

namespace sim {

// The host bytes behind [offset, offset + size) of the program's data, or
// null when that range is not all inside the mapped data.
uint8_t* ProgramDataAt(uint16_t offset, size_t size = 1);

}  // namespace sim

#endif
