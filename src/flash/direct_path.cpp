// The direct flashing path.
#include "flash/direct_path.h"

#include "run/run_sequence.h"

// Not yet built: replaced by the direct flashing passes (chipset step, flat
// mode, identification, erase, program, verify). Until then the run ends with
// the message it had stored.
void RunDirectPath() { FinishRun(); }
