// The simulated PC: the board the program runs on.
//
// A Machine holds every device of one board, built from a board profile, and
// the DOS model in front of it. The native build (platform/sim) and the CPU
// emulator (tools/promburn-dos) both drive the program's bus cycles and DOS
// calls into the same Machine.
#ifndef PROMBURN_SIM_MACHINE_H
#define PROMBURN_SIM_MACHINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_profile.h"
#include "sim/device.h"
#include "sim/dos_model.h"
#include "sim/trace.h"

namespace sim {

// Processor state that the program can change or that a profile sets.
struct CpuState {
  bool v86 = false;                // protection-enable bit of the MSW
  bool interruptsEnabled = true;   // IF
  bool flat = false;               // DS/ES carry 4 GB limits
  bool halted = false;
};

// A host-side error that stops the run: a forbidden access, a CPU fault
// under emulation, a run past its budget. Exit status 2 or more.
struct MachineFault {
  int status = 2;
  std::string message;
};

class Machine {
 public:
  explicit Machine(const BoardProfile& profile);
  ~Machine();

  // Power-on / reset-line boot: devices reset, BIOS segment shadowed from the
  // top 64 KB of the flash.
  void boot();

  // --- bus cycles of the program (traced) ----------------------------------
  uint8_t memRead8(uint32_t address);
  uint16_t memRead16(uint32_t address);
  uint32_t memRead32(uint32_t address);
  void memWrite8(uint32_t address, uint8_t value);
  void memWrite32(uint32_t address, uint32_t value);
  uint32_t portIn(uint16_t port, unsigned width);
  void portOut(uint16_t port, uint32_t value, unsigned width);

  // Conventional memory as the DOS model and the emulator see it (not traced).
  uint8_t* conventional();  // 640 KB + the rest of the first megabyte

  Clock& clock();
  Trace& trace();
  CpuState& cpu();
  DosModel& dos();
  const BoardProfile& profile() const;

  // The fitted flash part; null when the profile has none.
  FlashPart* flash();

  // Board state kept between runs (flash cells, CMOS bytes).
  bool loadState(const std::string& dir, std::string* error);
  bool saveState(const std::string& dir, std::string* error) const;

  // Set when the program pulsed the reset line: the run ends there.
  bool resetRequested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

#endif
