// The simulated PC: the board the program runs on.
//
// A Machine holds every device of one board, built from a board profile, and
// the DOS model in front of it. The native build (platform/sim) and the CPU
// emulator (tools/promburn-dos) both drive the program's bus cycles and DOS
// calls into the same Machine.
//
// A test runs the program roughly so:
//   sim::Machine m(sim::LoadBuiltinProfile("default"));
//   m.dos().setTail(" BIOS.ROM /C");
//   m.dos().addFile("BIOS.ROM", bytes);
//   m.trace().setCapture(true);                // optional: keep the bus trace
//   sim::RunResult r = sim::RunNative(m);      // platform/sim/native_run.h
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(m.dos().console(), expected);
//   EXPECT_EQ(m.flash()->cells(), bytes);
// The drive is a temporary folder unless m.dos().setDrive() names one.
#ifndef PROMBURN_SIM_MACHINE_H
#define PROMBURN_SIM_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/board_profile.h"
#include "sim/cmos.h"
#include "sim/device.h"
#include "sim/dos_model.h"
#include "sim/keyboard_controller.h"
#include "sim/memory_map.h"
#include "sim/port_bus.h"
#include "sim/post_ports.h"
#include "sim/text_screen.h"
#include "sim/trace.h"

namespace sim {

class KtxFirmware;

// Processor state that the program can change or that a profile sets.
struct CpuState {
  bool v86 = false;               // protection-enable bit of the MSW
  bool interruptsEnabled = true;  // IF
  // DS/ES carry 4 GB limits. Only boot and beginRun clear it, and both end
  // the memory map's poll shortcut, which counts on that.
  bool flat = false;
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
  // A busy flash part's status poll, the most common cycle of a flash, made
  // the shortest way when MemoryMap::busyPollRead can: true with the byte
  // memRead8 would return, having made the same cycle and written its
  // line; false, with nothing done, when memRead8 must make it. Never
  // throws.
  [[gnu::always_inline]] bool pollRead8(uint32_t address, uint8_t& value) {
    if (!bus_->busyPollRead(address, value)) return false;
    trace_->memRead(address, value, 1);
    return true;
  }
  // How many toggle-bit polls at address (two byte reads each, pollRead8
  // or memRead8), at most `most`, would each read the busy part's toggling
  // status: polls of a wait that none of them settles. Changes nothing.
  uint64_t busyTogglePolls(uint32_t address, uint64_t most) const {
    return bus_->busyTogglePolls(address, most);
  }
  // Makes polls such polls (busyTogglePolls said so), as 2 * polls
  // memRead8(address) would: the first the usual way, the others at once
  // when the map keeps the poll and the trace folds them or is off.
  void busyPolls(uint32_t address, uint64_t polls);
  // How many status polls at address in a row (memWrite8 there, portCycles
  // port cycles at a quiet port, pollRead8 or memRead8 there), at most
  // `most`, would each read a busy part's status with its ready bit clear,
  // within the budget. Changes nothing.
  uint64_t busyStatusPolls(uint32_t address, unsigned portCycles, uint64_t most) const {
    return bus_->busyStatusPolls(address, portCycles, most);
  }
  // Makes polls such polls (busyStatusPolls said so), as memWrite8(address,
  // command), portCycles portOut(port, value, 1) and memRead8(address) each
  // would: the first the usual way, the others at once when the port is
  // quiet, the map keeps the poll and the trace is off or repeats the
  // poll's lines in bulk (Trace::repeatsInBulk). Returns the last status
  // read.
  uint8_t statusPolls(uint32_t address, uint8_t command, uint16_t port, uint8_t value,
                      unsigned portCycles, uint64_t polls);
  uint16_t memRead16(uint32_t address);
  uint32_t memRead32(uint32_t address);
  void memWrite8(uint32_t address, uint8_t value);
  void memWrite32(uint32_t address, uint32_t value);
  uint32_t portIn(uint16_t port, unsigned width) {
    uint32_t value;
    return quietPortIn(port, width, value) ? value : fullPortIn(port, width);
  }
  void portOut(uint16_t port, uint32_t value, unsigned width) {
    if (!quietPortOut(port, value, width)) fullPortOut(port, value, width);
  }
  // A port cycle at a port whose device leaves the memory map alone (the
  // delay port, which the firmware hub's driver writes twice after every
  // flash cycle) made the shortest way when it stays within the run's
  // budget: true, having made the cycle (and its trace line) portIn or
  // portOut would make; false, with nothing done, when they must make it.
  // Never throw.
  bool quietPortIn(uint16_t port, unsigned width, uint32_t& value) {
    if (!ports_->quiet(port) || !bus_->takePortCycle()) return false;
    value = ports_->quietIn(port, width);
    trace_->portIn(port, value, width);
    return true;
  }
  bool quietPortOut(uint16_t port, uint32_t value, unsigned width) {
    if (!ports_->quiet(port) || !bus_->takePortCycle()) return false;
    trace_->portOut(port, value & AllOnes(width), width);
    ports_->quietOut(port, value, width);
    return true;
  }

  // Conventional memory as the DOS model and the emulator see it (not traced).
  uint8_t* conventional();  // 640 KB + the rest of the first megabyte

  Clock& clock();
  Trace& trace();
  CpuState& cpu();
  DosModel& dos();
  const BoardProfile& profile() const;

  // The fitted flash part; null when the profile has none.
  FlashPart* flash();
  // The firmware flash service; null when the profile has none.
  KtxFirmware* firmware();

  // Board state kept between runs (flash cells, CMOS bytes).
  bool loadState(const std::string& dir, std::string* error);
  bool saveState(const std::string& dir, std::string* error) const;

  // Set when the program pulsed the reset line: the run ends there.
  bool resetRequested() const { return *reset_; }

  // --- added for the platforms, the tools and the tests ---------------------
  // A new program starts: processor back in real mode with interrupts on
  // (and the profile's V86 state), DOS process state fresh, counters zero.
  // After a reset of the previous run the machine boots first. A later run
  // starts at least 1 ms after the previous one, at the same phase of the
  // port 61h refresh toggle as a run on a new machine.
  void beginRun();
  // hlt: with a reset pending the run ends (the caller checks
  // resetRequested()); with interrupts disabled nothing can resume the
  // processor, a MachineFault (status 5); else the next timer tick resumes it.
  void halt();
  // The SMI port write: a 16-bit OUT with the register frame loaded; the
  // firmware hook (or, without one, the port device there) sees it. Traced
  // as one smi line, after the handler has run. The handler works in SMM,
  // not as the program: it reaches the flash part and memory directly
  // (flash(), memory(), conventional()), not through the traced bus cycles
  // above.
  using SmiHandler = std::function<void(uint16_t port, uint16_t value, SmiRegisters& regs)>;
  void smi(uint16_t port, uint16_t value, SmiRegisters& regs);
  void setSmiHandler(SmiHandler handler);

  // The program's data segment as the firmware sees it: the host bytes at
  // [offset, offset + size) of the program's data, or null when the range is
  // not the program's. The platform that runs the program sets the mapper
  // (RunNative maps the native run state; the emulator its DS segment).
  using ProgramDataMapper = std::function<uint8_t*(uint16_t offset, size_t size)>;
  void setProgramDataMapper(ProgramDataMapper mapper);
  uint8_t* programData(uint16_t offset, size_t size);

  // Bus cycles (port cycles and flash memory cycles) since beginRun; a run
  // past the budget (0 = none) stops with a MachineFault, status 6.
  uint64_t busCycles() const;
  void setCycleBudget(uint64_t cycles);
  uint64_t cycleBudget() const;

  TextScreen& screen();
  KeyboardController& keyboard();
  Cmos& cmos();
  PostPorts& postPorts();
  MemoryMap& memory();
  // The port bus, for devices fitted from outside (e.g. a firmware model).
  PortBus& ports();
  const FlashDecode* flashDecode() const;

  // Whether a state folder holds a saved board (flash.bin or cmos.bin).
  static bool hasState(const std::string& dir);
  // Named counters of the current run for --report, in a fixed order.
  std::vector<std::pair<std::string, uint64_t>> counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // impl_'s memory map, port bus, trace and reset flag, reached without
  // the indirection.
  uint32_t fullPortIn(uint16_t port, unsigned width);
  void fullPortOut(uint16_t port, uint32_t value, unsigned width);

  MemoryMap* const bus_;
  PortBus* const ports_;
  Trace* const trace_;
  const bool* const reset_;
};

}  // namespace sim

#endif
