#include "sim/machine.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/blank_block_counter.h"
#include "sim/chipset_factory.h"
#include "sim/cmos.h"
#include "sim/exit_status.h"
#include "sim/flash_factory.h"
#include "sim/keyboard_controller.h"
#include "sim/ktx_firmware.h"
#include "sim/machine_context.h"
#include "sim/memory_map.h"
#include "sim/port_bus.h"
#include "sim/post_ports.h"
#include "sim/system_control_port.h"
#include "sim/text_screen.h"

namespace sim {

// A run longer than this is taken to hang: a full flash of a large part
// needs some tens of millions of cycles.
constexpr uint64_t kDefaultCycleBudget = 200000000;

struct Machine::Impl {
  explicit Impl(const BoardProfile& p)
      : profile(p),
        ctx{clock, trace, cpu, [this] { pulseReset(); }, nullptr, &profile},
        memory(clock, cpu),
        screen(memory.low() + TextScreen::kBase),
        dos(memory.low(), screen),
        ports(clock),
        keyboard(clock, [this] { pulseReset(); }),
        refresh(clock) {}

  void pulseReset() {
    if (!resetRequested) trace.event("reset");
    resetRequested = true;
  }

  // busCycles() > budget, asked after every bus cycle: most of them are
  // flash cycles, so the budget is kept as a limit on the flash cycles, the
  // budget less the port cycles so far (see busChanged).
  void countCycle() {
    if (static_cast<int64_t>(memory.flashCycles()) > memory.flashCycleLimit()) pastBudget();
  }
  // (Without a budget the limit is as far off as it goes, less the port
  // cycles too, so that the quick port cycles lower it alike.)
  void refreshLimit() {
    const int64_t limit = budget == 0 ? INT64_MAX : static_cast<int64_t>(budget);
    memory.setFlashCycleLimit(limit - static_cast<int64_t>(ports.cycles()));
  }
  [[noreturn, gnu::cold, gnu::noinline]] void pastBudget() const {
    throw MachineFault{kExitCycleBudget,
                       "the run went past its budget of " + std::to_string(budget) + " bus cycles"};
  }
  uint64_t busCycles() const { return ports.cycles() + memory.flashCycles(); }

  // A byte cycle of the program the full way: the memory map, the budget,
  // the trace.
  [[gnu::noinline]] uint8_t read8(uint32_t a) {
    const uint8_t v = memory.read8(a);
    countCycle();
    if (a >= 0xA0000) trace.memRead(a, v, 1);
    return v;
  }
  [[gnu::noinline]] void write8(uint32_t a, uint8_t value) {
    if (a >= 0xA0000) trace.memWrite(a, value, 1);
    memory.write8(a, value);
    countCycle();
  }

  // A port cycle, an SMI or a boot may have changed the chipset's flash
  // decode or the A20 gate: the memory map looks them up again. They are
  // also the only cycles the port counter counts.
  void busChanged() {
    memory.setA20(keyboard.a20Enabled());
    memory.invalidateDecode();
    refreshLimit();
  }
  // After a port cycle: the map's answers stay when the port's device
  // cannot have changed them (the delay and POST ports among them).
  void portCycleDone(bool mapMayChange) {
    if (mapMayChange) {
      busChanged();
    } else {
      refreshLimit();
    }
    countCycle();
  }

  BoardProfile profile;
  Clock clock;
  Trace trace;
  CpuState cpu;
  MachineContext ctx;
  MemoryMap memory;
  TextScreen screen;
  DosModel dos;
  PortBus ports;
  KeyboardController keyboard;
  Cmos cmos;
  SystemControlPort refresh;
  PostPorts post;
  std::unique_ptr<FlashPart> flash;
  std::unique_ptr<BlankBlockCounter> blankBlocks;
  ChipsetParts chipset;
  std::unique_ptr<KtxFirmware> firmware;
  SmiHandler smiHandler;
  ProgramDataMapper programData;
  bool resetRequested = false;
  uint64_t budget = kDefaultCycleBudget;
};

Machine::Machine(const BoardProfile& profile)
    : impl_(std::make_unique<Impl>(profile)),
      bus_(&impl_->memory),
      ports_(&impl_->ports),
      trace_(&impl_->trace),
      reset_(&impl_->resetRequested) {
  Impl& m = *impl_;
  if (!m.profile.flash.is_null()) m.flash = MakeFlashPart(m.profile.flash, m.ctx);
  m.ctx.flash = m.flash.get();
  if (m.flash) m.blankBlocks = std::make_unique<BlankBlockCounter>(*m.flash);
  m.chipset = MakeChipset(m.profile.chipset, m.ctx);
  m.memory.setFlash(m.flash.get(), m.chipset.decode.get());
  m.keyboard.setInputBufferStuck(m.profile.kbcInputStuck);
  m.refresh.setRefreshStuck(m.profile.refreshToggleStuck);
  m.dos.setFaults(m.profile.dosFaults);
  m.dos.setMemory(m.profile.dosMemory);
  m.ports.attach(&m.keyboard);
  m.ports.attach(&m.cmos);
  m.ports.attach(&m.refresh);
  m.ports.attach(&m.post);
  for (auto& d : m.chipset.ports) m.ports.attach(d.get());
  m.firmware = FitKtxFirmware(*this);
  boot();
}

Machine::~Machine() = default;

void Machine::boot() {
  Impl& m = *impl_;
  m.ports.reset();
  if (m.flash) m.flash->reset();
  m.memory.boot();
  m.dos.boot();
  if (m.firmware) m.firmware->boot();
  m.busChanged();
  m.screen.setMode3();
  m.cpu = CpuState{};
  m.cpu.v86 = m.profile.v86;
  m.resetRequested = false;
}

// Simulated time runs on from one program to the next (device timers are
// absolute), but each later program starts a little after the last one at
// the same phase of the refresh toggle, so that repeated runs poll port 61h
// the same number of times and their traces agree.
constexpr uint64_t kRunStartGrainNs = 301714;  // ten full periods of the toggle
constexpr uint64_t kRunGapNs = 1000000;

void Machine::beginRun() {
  Impl& m = *impl_;
  if (m.clock.now() != 0) {
    uint64_t start = m.clock.now() + kRunGapNs;
    start = (start + kRunStartGrainNs - 1) / kRunStartGrainNs * kRunStartGrainNs;
    m.clock.advance(start - m.clock.now());
  }
  if (m.resetRequested) boot();
  m.cpu.flat = false;
  m.memory.forgetPoll();
  m.cpu.interruptsEnabled = true;
  m.cpu.halted = false;
  m.cpu.v86 = m.profile.v86;
  m.ports.resetCounters();
  m.memory.resetCounters();
  m.refreshLimit();
  if (m.flash) m.flash->resetCounters();
  if (m.firmware) m.firmware->beginRun();
  if (m.blankBlocks) {
    m.blankBlocks->reset();
    m.memory.watchFlashReads(m.blankBlocks.get());
  }
  m.dos.beginProgram();
}

// --- bus cycles ------------------------------------------------------------------

// Most cycles of a run are flash cycles well within the budget, most of
// them toggle polls: a poll the memory map keeps is answered from the
// part's busy state, another flash cycle goes straight to the part. Every
// other cycle takes the full path, out of line, so that the common ones
// need no stack frame.
uint8_t Machine::memRead8(uint32_t a) {
  Impl& m = *impl_;
  uint8_t value;
  if (m.memory.busyPollRead(a, value)) {
    m.trace.memRead(a, value, 1);
    return value;
  }
  uint32_t physical = a;
  if (m.memory.plainFlashRead(physical)) {
    FlashPart* part = m.memory.flash();
    const bool poll = part->busyPollRead(physical, m.clock.now(), value);
    if (!poll) value = part->read(physical);
    m.memory.showRead(physical, value);
    if (poll) m.memory.keepPoll(a);
    m.trace.memRead(a, value, 1);
    return value;
  }
  return m.read8(a);
}

void Machine::busyPolls(uint32_t a, uint64_t polls) {
  Impl& m = *impl_;
  uint8_t value;
  for (; polls > 0; --polls) {
    if (!pollRead8(a, value)) memRead8(a);
    if (!pollRead8(a, value)) memRead8(a);
    // The two answers of the poll just made are the trace's last two lines,
    // and each later poll answers the same two in turn.
    if (polls > 1 && m.trace.repeatsInBulk() && m.memory.keptPolls(a, polls - 1)) {
      m.trace.repeatLastTwo(polls - 1);
      return;
    }
  }
}

uint8_t Machine::statusPolls(uint32_t a, uint8_t command, uint16_t port, uint8_t value,
                             unsigned portCycles, uint64_t polls) {
  Impl& m = *impl_;
  uint8_t status = 0;
  for (; polls > 0; --polls) {
    memWrite8(a, command);
    for (unsigned i = 0; i < portCycles; ++i) portOut(port, value, 1);
    if (!pollRead8(a, status)) status = memRead8(a);
    if (polls == 1 || portCycles > 4 || !m.ports.quiet(port)) continue;
    // Each later poll writes, waits and reads the same, and traces the
    // same lines (described only when traced).
    const unsigned count = 2 + portCycles;
    Trace::AccessLine lines[6];
    if (m.trace.enabled()) {
      lines[0] = {Trace::AccessLine::kWrite, 1, a, 8, command};
      for (unsigned i = 0; i < portCycles; ++i)
        lines[1 + i] = {Trace::AccessLine::kOut, 1, port, 4, value};
      lines[1 + portCycles] = {Trace::AccessLine::kRead, 1, a, 8, status};
      if (!m.trace.repeatsInBulk(lines, count)) continue;
    }
    if (!m.memory.keptStatusPolls(a, portCycles, polls - 1)) continue;
    m.ports.quietOutRepeated(port, value, 1, uint64_t{portCycles} * (polls - 1));
    m.trace.repeatLines(lines, count, polls - 1);
    return status;
  }
  return status;
}

uint16_t Machine::memRead16(uint32_t a) {
  uint16_t v = static_cast<uint16_t>(impl_->memory.read8(a) | (impl_->memory.read8(a + 1) << 8));
  impl_->countCycle();
  if (a >= 0xA0000) impl_->trace.memRead(a, v, 2);
  return v;
}

uint32_t Machine::memRead32(uint32_t a) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(impl_->memory.read8(a + i)) << (8 * i);
  impl_->countCycle();
  if (a >= 0xA0000) impl_->trace.memRead(a, v, 4);
  return v;
}

void Machine::memWrite8(uint32_t a, uint8_t value) {
  Impl& m = *impl_;
  uint32_t physical = a;
  if (m.memory.plainFlashWrite(physical)) {
    m.trace.memWrite(a, value, 1);
    // A status command to a busy firmware hub between its polls, say.
    FlashPart* part = m.memory.flash();
    if (part->ignoresBusyWrite(physical, m.clock.now())) return;
    m.memory.forgetPoll();
    return part->write(physical, value);
  }
  m.write8(a, value);
}

void Machine::memWrite32(uint32_t a, uint32_t value) {
  if (a >= 0xA0000) impl_->trace.memWrite(a, value, 4);
  for (unsigned i = 0; i < 4; ++i)
    impl_->memory.write8(a + i, static_cast<uint8_t>(value >> (8 * i)));
  impl_->countCycle();
}

uint32_t Machine::fullPortIn(uint16_t port, unsigned width) {
  bool mapMayChange;
  uint32_t v = impl_->ports.in(port, width, &mapMayChange);
  impl_->trace.portIn(port, v, width);
  impl_->portCycleDone(mapMayChange);
  return v;
}

void Machine::fullPortOut(uint16_t port, uint32_t value, unsigned width) {
  value &= AllOnes(width);
  impl_->trace.portOut(port, value, width);
  bool mapMayChange;
  impl_->ports.out(port, value, width, &mapMayChange);
  impl_->portCycleDone(mapMayChange);
}

void Machine::halt() {
  Impl& m = *impl_;
  m.trace.event("hlt");
  if (m.resetRequested) return;
  if (!m.cpu.interruptsEnabled) {
    m.cpu.halted = true;
    throw MachineFault{kExitEndlessWait,
                       "the processor halted with interrupts disabled and no reset pending"};
  }
  // The next timer tick (18.2 per second) ends the halt.
  m.clock.advance(54925000);
}

void Machine::smi(uint16_t port, uint16_t value, SmiRegisters& regs) {
  Impl& m = *impl_;
  SmiRegisters before = regs;
  if (m.smiHandler) {
    m.clock.advance(kIsaIoCycleNs);
    m.smiHandler(port, value, regs);
  } else {
    m.ports.out(port, value, 2);  // one I/O cycle, as any port write
  }
  m.busChanged();
  m.trace.smi(port, before, regs);
  m.countCycle();
}

void Machine::setSmiHandler(SmiHandler handler) { impl_->smiHandler = std::move(handler); }

void Machine::setProgramDataMapper(ProgramDataMapper mapper) {
  impl_->programData = std::move(mapper);
}

uint8_t* Machine::programData(uint16_t offset, size_t size) {
  return impl_->programData ? impl_->programData(offset, size) : nullptr;
}

uint64_t Machine::busCycles() const { return impl_->busCycles(); }
void Machine::setCycleBudget(uint64_t cycles) {
  impl_->budget = cycles;
  impl_->refreshLimit();
}
uint64_t Machine::cycleBudget() const { return impl_->budget; }

// --- accessors ---------------------------------------------------------------------

uint8_t* Machine::conventional() { return impl_->memory.low(); }
Clock& Machine::clock() { return impl_->clock; }
Trace& Machine::trace() { return impl_->trace; }
CpuState& Machine::cpu() { return impl_->cpu; }
DosModel& Machine::dos() { return impl_->dos; }
const BoardProfile& Machine::profile() const { return impl_->profile; }
FlashPart* Machine::flash() { return impl_->flash.get(); }
KtxFirmware* Machine::firmware() { return impl_->firmware.get(); }
TextScreen& Machine::screen() { return impl_->screen; }
KeyboardController& Machine::keyboard() { return impl_->keyboard; }
Cmos& Machine::cmos() { return impl_->cmos; }
PostPorts& Machine::postPorts() { return impl_->post; }
MemoryMap& Machine::memory() { return impl_->memory; }
PortBus& Machine::ports() { return impl_->ports; }
const FlashDecode* Machine::flashDecode() const { return impl_->chipset.decode.get(); }

bool Machine::hasState(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(dir) / "flash.bin", ec) ||
         std::filesystem::exists(std::filesystem::path(dir) / "cmos.bin", ec);
}

std::vector<std::pair<std::string, uint64_t>> Machine::counters() const {
  const Impl& m = *impl_;
  return {{"bus cycles", m.busCycles()},
          {"port cycles", m.ports.cycles()},
          {"flash cycles", m.memory.flashCycles()},
          {"blocked writes", m.memory.blockedFlashWrites()},
          {"delay writes", m.post.delayWrites()},
          {"kbc lost writes", m.keyboard.lostWrites()},
          // Only a run that went on to program the part had an erase pass.
          {"blank blocks skipped",
           m.flash != nullptr && m.flash->programCommands() != 0 ? m.blankBlocks->blocks() : 0}};
}

// --- board state ---------------------------------------------------------------------

namespace {

bool ReadWhole(const std::filesystem::path& p, std::vector<uint8_t>* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteWhole(const std::filesystem::path& p, const uint8_t* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

}  // namespace

// A state folder without files is a board that has not run yet: the profile's
// contents stay. Loading boots the machine, so the BIOS segment shows the
// loaded flash.
bool Machine::loadState(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  Impl& m = *impl_;
  fs::path flashFile = fs::path(dir) / "flash.bin";
  fs::path cmosFile = fs::path(dir) / "cmos.bin";
  std::vector<uint8_t> bytes;
  std::error_code ec;
  if (m.flash && fs::exists(flashFile, ec)) {
    if (!ReadWhole(flashFile, &bytes)) {
      if (error) *error = "cannot read " + flashFile.string();
      return false;
    }
    if (bytes.size() != m.flash->cells().size()) {
      if (error)
        *error = flashFile.string() + " holds " + std::to_string(bytes.size()) +
                 " bytes but the board's flash has " + std::to_string(m.flash->cells().size());
      return false;
    }
    m.flash->cells() = bytes;
  }
  if (fs::exists(cmosFile, ec)) {
    if (!ReadWhole(cmosFile, &bytes) || bytes.size() != 128) {
      if (error) *error = cmosFile.string() + " is not a 128-byte CMOS image";
      return false;
    }
    for (size_t i = 0; i < 128; ++i) m.cmos.bytes()[i] = bytes[i];
  }
  boot();
  return true;
}

bool Machine::saveState(const std::string& dir, std::string* error) const {
  namespace fs = std::filesystem;
  const Impl& m = *impl_;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (m.flash) {
    const std::vector<uint8_t>& cells = m.flash->cells();
    if (!WriteWhole(fs::path(dir) / "flash.bin", cells.data(), cells.size())) {
      if (error) *error = "cannot write " + (fs::path(dir) / "flash.bin").string();
      return false;
    }
  }
  if (!WriteWhole(fs::path(dir) / "cmos.bin", m.cmos.bytes().data(), 128)) {
    if (error) *error = "cannot write " + (fs::path(dir) / "cmos.bin").string();
    return false;
  }
  return true;
}

}  // namespace sim
