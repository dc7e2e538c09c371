// promburn-dos's emulator (see emulator.h): the CPU's memory and ports,
// its hooks, and the run from the first instruction to the end.
//
// DosEmulator owns every part of the emulator by value: the CPU, the DOS
// bridge, the watch on the platform routines, the hostile modes, the
// instruction budget and the poll statistics. The memory and port
// callbacks, which run on every access, take the emulator itself as their
// user data and reach each part at a fixed offset from it; the other hooks
// take the part they serve.
#include "tools/dos/emulator.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <string>
#include <utility>

#include "sim/exit_status.h"
#include "tools/dos/cpu.h"
#include "tools/dos/dos_bridge.h"
#include "tools/dos/instruction_budget.h"
#include "tools/dos/poll_loop.h"
#include "tools/dos/report.h"
#include "tools/dos/routine_watch.h"
#include "tools/dos/string_move.h"

namespace promburn_dos {

namespace {

class DosEmulator {
 public:
  DosEmulator(sim::Machine& machine, const std::vector<uint8_t>& com,
              const PlatformRoutines& routines, const EmulatorSettings& settings)
      : m_(machine),
        com_(com),
        routines_(routines),
        settings_(settings),
        hostile_(settings.hostile),
        budget_(cpu_),
        watch_(cpu_, machine, hostile_),
        bridge_(cpu_, machine, hostile_) {}

  sim::RunResult run();

 private:
  bool start(sim::RunResult* failed);
  void addHooks();
  // The SMI port write: the machine's SMI with the register frame.
  void smi(uint16_t port, uint16_t value);

  static uint32_t hookIn(uc_engine*, uint32_t port, int size, void* self);
  static void hookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self);
  void portWrite(uint32_t port, int size, uint32_t value);
  static uint64_t busRead(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void busWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t busReadHigh(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void busWriteHigh(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  inline uint64_t readAt(uint32_t address, unsigned size);
  inline void writeAt(uint32_t address, unsigned size, uint64_t value);
  static void hookAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void* self);
  static bool hookProtectedWrite(uc_engine*, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void* self);
  static void hookPollLoop(uc_engine*, uint64_t address, uint32_t size, void* self);
  void runPolls(const PollLoop& loop);
  uint64_t makeBusyPolls(uint32_t at, uint32_t left);
  void runProgramLoop(const PollLoop& loop);
  void runStatusPolls(const PollLoop& loop);
  uint64_t makeBusyStatusPolls(uint32_t at, uint32_t left, uint8_t command, uint8_t pause,
                               uint8_t* status);
  static void moveBlock(void* self, uint32_t offset);
  void runMove(const StringMove& move);
  [[gnu::noinline]] void storeBelowData(uint32_t address);
  bool mapMemory();
  // Whether the tool makes the program's string moves: they are made from
  // the block hook, which runs when something is counted (see
  // InstructionBudget::hooked), and --hostile limits leaves them all to
  // the emulator.
  bool toolMakesMoves() const {
    return settings_.stringMoves && !settings_.hostile.limits &&
           (settings_.budget != 0 || settings_.report);
  }

  uint64_t memoryRead(uint32_t address, unsigned size);
  void memoryWrite(uint32_t address, unsigned size, uint64_t value);
  // A cycle of the machine's bus as the callbacks and the poll loops make
  // it: counted for --report, and a fault of the machine ends the run (a
  // read then gives 0).
  uint64_t busCycleRead(uint32_t address, unsigned size);
  void busCycleWrite(uint32_t address, unsigned size, uint64_t value);

  sim::Machine& m_;
  const std::vector<uint8_t>& com_;
  PlatformRoutines routines_;
  EmulatorSettings settings_;
  Cpu cpu_;
  HostileDos hostile_;
  InstructionBudget budget_;
  PollStats polls_;
  RoutineWatch watch_;
  DosBridge bridge_;
  uint32_t base_ = 0;       // linear address of the program segment
  uint32_t busStart_ = 0;   // linear address where busRead's region starts
  uint32_t highStart_ = 0;  // and where busReadHigh's starts (where RAM ends)
  // The program stores nothing below its run state: not into DOS's memory
  // or the interrupt vectors below its segment, nor into its PSP, code or
  // constants. A store there is a fault of the program.
  uint32_t dataStart_ = 0;
  // An access to the bus that is not aligned to its size is one access of
  // the instruction, and the machine sees it so; but Unicorn splits it: a
  // read into the two aligned reads of its size around it, a write into one
  // byte write per byte. Its memory hook sees the access whole, before the
  // split: hookAccess makes the one machine access, and the callbacks of
  // the split are then served from it (a read's pieces with the bytes of
  // the one read that fall into them, a write's bytes taken as written).
  // The hook costs every access in its range a call, so it covers only the
  // bus below 1 MB (the text screen and the BIOS segment, where the
  // program reads its records), or with --hostile limits everything it
  // checks. Above, the program's accesses are its flash cycles, byte by
  // byte: none is split, and a read or write that comes wider than a byte
  // is refused.
  uint64_t wholeBelow_ = 0;  // the end of the hook's range
  struct SplitAccess {
    uint32_t address = 0;  // the access as the instruction made it
    uint32_t size = 0;
    uint64_t value = 0;  // a read's value
    bool read = false;
    uint32_t left = 0;  // bytes of the split's callbacks still to come
  };
  SplitAccess split_;
  std::vector<PollLoop> pollLoops_;  // the loops that runPolls makes
  std::vector<StringMove> moves_;    // the moves that runMove makes
  bool splitPiece(uint32_t address, unsigned size, bool read) const {
    return split_.read == read && address + size > split_.address &&
           address < split_.address + split_.size;
  }
  uint64_t splitReadPiece(uint32_t address, unsigned size);
};

void DosEmulator::smi(uint16_t port, uint16_t value) {
  static const int kIds[6] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                              UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI};
  sim::SmiRegisters regs;
  uint32_t* fields[6] = {&regs.eax, &regs.ebx, &regs.ecx, &regs.edx, &regs.esi, &regs.edi};
  for (int i = 0; i < 6; ++i) *fields[i] = cpu_.reg(kIds[i]);
  m_.smi(port, value, regs);
  for (int i = 0; i < 6; ++i) cpu_.setReg(kIds[i], *fields[i]);
}

uint32_t DosEmulator::hookIn(uc_engine*, uint32_t port, int size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  self->polls_.portCycle();
  try {
    return self->m_.portIn(static_cast<uint16_t>(port), static_cast<unsigned>(size));
  } catch (const sim::MachineFault& f) {
    self->cpu_.fault(f);
  }
  return 0xffffffffu;
}

void DosEmulator::hookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* p) {
  static_cast<DosEmulator*>(p)->portWrite(port, size, value);
}

void DosEmulator::portWrite(uint32_t port, int size, uint32_t value) {
  polls_.portCycle();
  try {
    if (watch_.takeSmiOut(size)) {
      smi(static_cast<uint16_t>(port), static_cast<uint16_t>(value));
    } else {
      m_.portOut(static_cast<uint16_t>(port), value, static_cast<unsigned>(size));
    }
    if (m_.resetRequested()) cpu_.finish(sim::kExitRestarted);
  } catch (const sim::MachineFault& f) {
    cpu_.fault(f);
  }
}

uint64_t DosEmulator::memoryRead(uint32_t address, unsigned size) {
  if (size > 1 && address >= wholeBelow_) {
    cpu_.fault(sim::kExitForbiddenAccess, "a " + std::to_string(size * 8) + "-bit memory read at " +
                                              Hex(address, 8) +
                                              ": above 1 MB promburn-dos takes byte accesses only");
    return 0;
  }
  switch (size) {
    case 1: {
      uint8_t value;
      return m_.pollRead8(address, value) ? value : m_.memRead8(address);
    }
    case 2:
      return m_.memRead16(address);
    case 4:
      return m_.memRead32(address);
    default:
      cpu_.fault(sim::kExitForbiddenAccess, "a " + std::to_string(size * 8) +
                                                "-bit memory read at " + Hex(address, 8) + " (at " +
                                                cpu_.accessWhere() + ")");
      return 0;
  }
}

void DosEmulator::memoryWrite(uint32_t address, unsigned size, uint64_t value) {
  if (size > 1 && address >= wholeBelow_) {
    cpu_.fault(sim::kExitForbiddenAccess, "a " + std::to_string(size * 8) +
                                              "-bit memory write at " + Hex(address, 8) +
                                              ": above 1 MB promburn-dos takes byte accesses only");
    return;
  }
  switch (size) {
    case 1:
      m_.memWrite8(address, static_cast<uint8_t>(value));
      return;
    case 4:
      m_.memWrite32(address, static_cast<uint32_t>(value));
      return;
    default:
      cpu_.fault(sim::kExitForbiddenAccess, "a " + std::to_string(size * 8) +
                                                "-bit memory write at " + Hex(address, 8) +
                                                " (at " + cpu_.accessWhere() + ")");
      return;
  }
}

// Everything above the program's code but the run state's RAM (see
// mapMemory), in two regions, busRead's below that RAM and busReadHigh's
// above: the rest of conventional memory (the program's data and stack;
// not traced: this is the program's own memory) and the machine's traced
// bus from A0000h up. Unicorn splits an access that
// is not aligned to its size into aligned pieces, so none crosses A0000h;
// on the bus the pieces are served from the one access that hookAccess
// made. (Both the guest and this host are little-endian; size is 1 to 8.)
// Above 1 MB the emulator checks no segment limit, so the machine's rule
// (only after the flat switch) is the guard; the machine enforces it.
uint64_t DosEmulator::readAt(uint32_t address, unsigned size) {
  if (address < kLowRamTop) {
    uint64_t value = 0;
    std::memcpy(&value, m_.conventional() + address, size);
    return value;
  }
  if (__builtin_expect(split_.left != 0, 0) && splitPiece(address, size, true)) {
    return splitReadPiece(address, size);
  }
  return busCycleRead(address, size);
}

void DosEmulator::writeAt(uint32_t address, unsigned size, uint64_t value) {
  if (address < kLowRamTop) {
    if (__builtin_expect(address < dataStart_, 0)) return storeBelowData(address);
    std::memcpy(m_.conventional() + address, &value, size);
    return;
  }
  if (__builtin_expect(split_.left != 0, 0) && splitPiece(address, size, false)) {
    split_.left -= size < split_.left ? size : split_.left;
    return;
  }
  busCycleWrite(address, size, value);
}

uint64_t DosEmulator::busRead(uc_engine*, uint64_t offset, unsigned size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  return self->readAt(self->busStart_ + static_cast<uint32_t>(offset), size);
}

void DosEmulator::busWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  self->writeAt(self->busStart_ + static_cast<uint32_t>(offset), size, value);
}

uint64_t DosEmulator::busReadHigh(uc_engine*, uint64_t offset, unsigned size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  return self->readAt(self->highStart_ + static_cast<uint32_t>(offset), size);
}

void DosEmulator::busWriteHigh(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                               void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  self->writeAt(self->highStart_ + static_cast<uint32_t>(offset), size, value);
}

uint64_t DosEmulator::busCycleRead(uint32_t address, unsigned size) {
  if (settings_.report) polls_.busCycle(address, size, true, budget_.executed());
  try {
    return memoryRead(address, size);
  } catch (const sim::MachineFault& f) {
    cpu_.fault(f);
  }
  return 0;
}

void DosEmulator::busCycleWrite(uint32_t address, unsigned size, uint64_t value) {
  if (settings_.report) polls_.busCycle(address, size, false, budget_.executed());
  try {
    memoryWrite(address, size, value);
  } catch (const sim::MachineFault& f) {
    cpu_.fault(f);
  }
}

uint64_t DosEmulator::splitReadPiece(uint32_t address, unsigned size) {
  uint64_t piece = 0;
  for (unsigned i = 0; i < size; ++i) {
    uint32_t at = address + i;
    if (at >= split_.address && at - split_.address < split_.size) {
      piece |= ((split_.value >> (8 * (at - split_.address))) & 0xff) << (8 * i);
    }
  }
  split_.left -= size < split_.left ? size : split_.left;
  return piece;
}

// Called before every access to the bus below 1 MB (from A0000h; with
// --hostile limits before every access above the program's code), with the access
// as the instruction made it. Only an unaligned one to the bus, which
// Unicorn goes on to split, is made here; busRead and busWrite make the
// others.
void DosEmulator::hookAccess(uc_engine*, uc_mem_type type, uint64_t address, int size,
                             int64_t value, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  if (self->hostile_.modes().limits &&
      !self->hostile_.withinLimit(self->cpu_, static_cast<uint32_t>(address),
                                  static_cast<unsigned>(size))) {
    return;
  }
  if (size <= 1 || (address & static_cast<uint64_t>(size - 1)) == 0 || address < kLowRamTop) {
    return;
  }
  auto at = static_cast<uint32_t>(address);
  auto bytes = static_cast<uint32_t>(size);
  bool read = type == UC_MEM_READ;
  if (self->settings_.report) self->polls_.busCycle(at, bytes, read, self->budget_.executed());
  // The split's callbacks are taken as pieces of this access even when the
  // machine refuses it (the run then ends with that fault).
  self->split_ = SplitAccess{at, bytes, 0, read, read ? 2 * bytes : bytes};
  try {
    if (read) {
      self->split_.value = self->memoryRead(at, bytes);
    } else {
      self->memoryWrite(at, bytes, static_cast<uint64_t>(value));
    }
  } catch (const sim::MachineFault& f) {
    self->cpu_.fault(f);
  }
}

void DosEmulator::storeBelowData(uint32_t address) {
  cpu_.fault(sim::kExitForbiddenAccess,
             "a store at " + Hex(address, 5) +
                 ", below the program's data (DOS's memory, the PSP or the program's "
                 "code), at " +
                 cpu_.accessWhere());
}

bool DosEmulator::hookProtectedWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                                     void* p) {
  static_cast<DosEmulator*>(p)->storeBelowData(static_cast<uint32_t>(address));
  return false;
}

// At the head of a poll loop (see tools/dos/poll_loop.h), in its block A
// (the two reads, the test, the jz: counted already as the block began):
// the polls that cannot settle, while the count stays above 1 and the
// budget cannot end in them, made at once. Each is A's two reads, then B
// (the dec and the jnz, 2 instructions) and the next A (4), counted as the
// block hook counts them. The CPU then goes on at the head, in the block it was in,
// with the count the polls left; the rest of the wait is emulated.
void DosEmulator::hookPollLoop(uc_engine*, uint64_t address, uint32_t, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  if (self->cpu_.finished()) return;
  const uint32_t head = static_cast<uint32_t>(address) - self->base_;
  for (const PollLoop& loop : self->pollLoops_) {
    if (loop.head != head) continue;
    if (loop.program != PollLoop::kPlain) return self->runProgramLoop(loop);
    return loop.kind == PollLoop::kToggle ? self->runPolls(loop) : self->runStatusPolls(loop);
  }
}

// The 32-bit registers by their number in the instruction set.
constexpr int kRegisters32[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                 UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

void DosEmulator::runPolls(const PollLoop& loop) {
  const int* k32 = kRegisters32;
  const uint32_t at =
      static_cast<uint32_t>(cpu_.reg16(UC_X86_REG_FS)) * 16 + cpu_.reg(k32[loop.address]);
  // Only polls whose reads both meet the busy part's toggling status.
  if (m_.busyTogglePolls(at, 1) == 0) return;
  // With --hostile limits every read is checked: both reads of every poll
  // pass when the first does (one address, one segment); one that fails is
  // left to the emulator, which then faults at it.
  if (settings_.hostile.limits && !hostile_.withinLimit(cpu_, at, 1)) return;
  const uint32_t left = cpu_.reg(k32[loop.left]);
  const uint64_t polls = makeBusyPolls(at, left);
  if (polls != 0) cpu_.setReg(k32[loop.left], left - static_cast<uint32_t>(polls));
}

// The polls at `at` that read the busy part toggling, while the wait's
// count (left) stays above 1, made at once when the budget cannot end in
// them: how many (0 after a fault of the machine, which ends the run).
// Each poll is two blocks: A's two reads (A counted already), B's 2
// instructions and the next A's 4. The wait in which the budget ends is
// left to the emulator.
uint64_t DosEmulator::makeBusyPolls(uint32_t at, uint32_t left) {
  const uint64_t polls = m_.busyTogglePolls(at, left > 1 ? left - 1 : 0);
  if (polls == 0 || !budget_.passesFit(polls, 2, 6)) return 0;
  if (settings_.report) {
    const uint64_t executed = budget_.executed();
    for (uint64_t k = 0; k < polls; ++k) {
      polls_.busCycle(at, 1, true, executed + 6 * k);
      polls_.busCycle(at, 1, true, executed + 6 * k);
    }
  }
  try {
    m_.busyPolls(at, polls);
  } catch (const sim::MachineFault& f) {
    cpu_.fault(f);
    return 0;
  }
  polls_.toolPolls(polls);
  budget_.runPasses(polls, 2, 6);
  return polls;
}

// At the head of a program loop's wait (see tools/dos/poll_loop.h): the
// wait's busy polls, then, while every way out of the next poll leads back
// to a head, that poll by itself. One that goes on waiting is B (2
// instructions) and the next A (toggle wait 4, firmware hub 6); one that
// ends the wait is the exit block (2), the next byte's block (4) and the
// top's block up to the wait's first branch (JEDEC 10, sector-protected 8,
// firmware hub 14), whose cycles are the next byte's program cycles. The
// registers the loop keeps (EBX, the source, the count and the register of
// the reads) are set once, at the head where the CPU goes on. Every cycle above 1 MB and every
// byte of the source and the stack operands in conventional memory, as the
// emulator would serve them; under --hostile limits, which checks each
// access, the wait is made as any other.
void DosEmulator::runProgramLoop(const PollLoop& loop) {
  const bool hub = loop.program == PollLoop::kHub;
  const bool jedec = loop.program == PollLoop::kJedec;
  if (settings_.hostile.limits) return hub ? runStatusPolls(loop) : runPolls(loop);
  const uint64_t fs = uint64_t{cpu_.reg16(UC_X86_REG_FS)} * 16;
  const uint64_t ds = uint64_t{cpu_.reg16(UC_X86_REG_DS)} * 16;
  const uint64_t stack = uint64_t{cpu_.reg16(UC_X86_REG_SS)} * 16 + cpu_.reg(UC_X86_REG_ESP);
  auto onBus = [](uint64_t a) { return a >= kFirstMegabyte && a <= 0xffffffffull; };
  auto stackWord = [&](uint8_t at, uint32_t* value) {
    if (stack + at + 4 > kLowRamTop) return false;
    std::memcpy(value, m_.conventional() + stack + at, 4);
    return true;
  };
  // JEDEC: the unlock addresses EDI and EDX, the bytes at ESI, the count
  // ECX, AL (sector-protected: the same but the unlock addresses).
  // Firmware hub: the bytes at EDI, the count ESI, DL, the commands CH
  // (program) and CL (status), the delay byte AL.
  const int ids[4] = {UC_X86_REG_EBX, hub ? UC_X86_REG_EDI : UC_X86_REG_ESI,
                      hub ? UC_X86_REG_ESI : UC_X86_REG_ECX, hub ? UC_X86_REG_EDX : UC_X86_REG_EAX};
  uint32_t regs[4], before[4];
  for (int i = 0; i < 4; ++i) before[i] = regs[i] = cpu_.reg(ids[i]);
  uint32_t& ebx = regs[0];
  uint32_t& source = regs[1];
  uint32_t& count = regs[2];
  uint32_t& value = regs[3];  // its low byte
  const uint64_t unlock1 = fs + cpu_.reg(UC_X86_REG_EDI);
  const uint64_t unlock2 = fs + cpu_.reg(UC_X86_REG_EDX);
  const uint32_t commands = cpu_.reg(UC_X86_REG_ECX);
  const uint8_t pause = static_cast<uint8_t>(cpu_.reg(UC_X86_REG_EAX));
  const uint64_t settleInstructions = hub ? 20 : jedec ? 16 : 14;
  const uint64_t waitInstructions = hub ? 8 : 6;
  auto setLow = [&](uint8_t byte) { value = (value & 0xffffff00u) | byte; };
  // The firmware hub's write and the bus pause after it, two delay-port
  // writes (none after a fault).
  auto writeAndPause = [&](uint32_t address, uint8_t byte) {
    busCycleWrite(address, 1, byte);
    if (!cpu_.finished()) portWrite(0xE0, 1, pause);
    if (!cpu_.finished()) portWrite(0xE0, 1, pause);
  };
  uint32_t end = 0;
  if ((!jedec || (onBus(unlock1) && onBus(unlock2))) && stackWord(loop.endAt, &end)) {
    for (;;) {
      const uint64_t at = fs + ebx;
      if (!onBus(at)) break;
      const auto at32 = static_cast<uint32_t>(at);
      if (hub) {
        uint8_t status = 0;
        const uint64_t made =
            makeBusyStatusPolls(at32, count, static_cast<uint8_t>(commands), pause, &status);
        count -= static_cast<uint32_t>(made);
        if (made != 0) setLow(status);
      } else {
        count -= static_cast<uint32_t>(makeBusyPolls(at32, count));
      }
      uint32_t polls = 0;
      const uint32_t next = source + 1;
      if (cpu_.finished() || count < 2 || next == end || !onBus(at + 1) ||
          ds + next >= kLowRamTop || !stackWord(loop.pollsAt, &polls) || polls == 0 ||
          !budget_.passesFit(1, 3, settleInstructions)) {
        break;
      }
      bool settled = false;
      if (hub) {
        writeAndPause(at32, static_cast<uint8_t>(commands));
        if (cpu_.finished()) break;
        const auto status = static_cast<uint8_t>(busCycleRead(at32, 1));
        setLow(status);
        settled = (status & 0x80) != 0;
      } else {
        const auto first = static_cast<uint8_t>(busCycleRead(at32, 1));
        if (cpu_.finished()) break;
        const auto toggled = static_cast<uint8_t>(first ^ busCycleRead(at32, 1));
        setLow(toggled);
        settled = (toggled & 0x40) == 0;
      }
      if (cpu_.finished()) break;
      polls_.toolPolls(1);
      if (!settled) {
        budget_.runPasses(1, 2, waitInstructions);
        --count;
        continue;
      }
      budget_.runPasses(1, 3, settleInstructions);
      ++ebx;
      source = next;
      const uint8_t byte = m_.conventional()[ds + source];
      setLow(byte);
      count = polls;
      const auto to = static_cast<uint32_t>(fs + ebx);
      if (hub) {
        writeAndPause(to, static_cast<uint8_t>(commands >> 8));
        if (!cpu_.finished()) writeAndPause(to, byte);
      } else if (jedec) {
        busCycleWrite(static_cast<uint32_t>(unlock1), 1, 0xAA);
        if (!cpu_.finished()) busCycleWrite(static_cast<uint32_t>(unlock2), 1, 0x55);
        if (!cpu_.finished()) busCycleWrite(static_cast<uint32_t>(unlock1), 1, 0xA0);
        if (!cpu_.finished()) busCycleWrite(to, 1, byte);
      } else {
        busCycleWrite(to, 1, 0x10);
        if (!cpu_.finished()) busCycleWrite(to, 1, byte);
      }
      if (cpu_.finished()) break;
      polls_.toolPrograms(1);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (regs[i] != before[i]) cpu_.setReg(ids[i], regs[i]);
  }
}

// The firmware hub's status wait, the same way: block A (the command's
// write, the two delay-port writes, the status read, the test and the
// jnz: 6 instructions), then B (2) and the next A, for each poll that the
// machine says reads the part busy, made at once.
void DosEmulator::runStatusPolls(const PollLoop& loop) {
  const int* k32 = kRegisters32;
  const uint32_t at =
      static_cast<uint32_t>(cpu_.reg16(UC_X86_REG_FS)) * 16 + cpu_.reg(k32[loop.address]);
  if (m_.busyStatusPolls(at, 2, 1) == 0) return;
  if (settings_.hostile.limits && !hostile_.withinLimit(cpu_, at, 1)) return;
  const uint8_t command = static_cast<uint8_t>(cpu_.reg(UC_X86_REG_ECX));
  const uint8_t pause = static_cast<uint8_t>(cpu_.reg(UC_X86_REG_EAX));
  const uint32_t left = cpu_.reg(k32[loop.left]);
  uint8_t status = 0;
  const uint64_t polls = makeBusyStatusPolls(at, left, command, pause, &status);
  if (polls == 0) return;
  cpu_.setReg(k32[loop.left], left - static_cast<uint32_t>(polls));
  cpu_.setReg8Low(k32[loop.value], status);
}

// The status wait's polls at `at` that read the part busy, while the count
// (left) stays above 1, made at once when the budget cannot end in them:
// how many (0 after a fault of the machine), and the last status read.
uint64_t DosEmulator::makeBusyStatusPolls(uint32_t at, uint32_t left, uint8_t command,
                                          uint8_t pause, uint8_t* status) {
  const uint64_t polls = m_.busyStatusPolls(at, 2, left > 1 ? left - 1 : 0);
  if (polls == 0 || !budget_.passesFit(polls, 2, 8)) return 0;
  if (settings_.report) {
    const uint64_t executed = budget_.executed();
    for (uint64_t k = 0; k < polls; ++k) {
      polls_.busCycle(at, 1, false, executed + 8 * k);
      polls_.portCycle();
      polls_.portCycle();
      polls_.busCycle(at, 1, true, executed + 8 * k);
    }
  }
  try {
    *status = m_.statusPolls(at, command, 0xE0, pause, 2, polls);
  } catch (const sim::MachineFault& f) {
    cpu_.fault(f);
    return 0;
  }
  polls_.toolPolls(polls);
  budget_.runPasses(polls, 2, 8);
  return polls;
}

// At a block that starts at a string move (see tools/dos/string_move.h):
// the move's second iteration or a later one, the first having run in the
// block before it.
void DosEmulator::moveBlock(void* p, uint32_t offset) {
  auto* self = static_cast<DosEmulator*>(p);
  if (self->cpu_.finished()) return;
  for (const StringMove& move : self->moves_) {
    if (move.head == offset) return self->runMove(move);
  }
}

void DosEmulator::runMove(const StringMove& move) {
  // A move backwards is left to the emulator.
  constexpr uint32_t kDirectionFlag = 0x400;
  if ((cpu_.reg(UC_X86_REG_EFLAGS) & kDirectionFlag) != 0) return;
  static const int kSegments[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                   UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
  // The 16-bit form counts in CX and moves SI and DI; their upper halves
  // stay as they are, and a move that would wrap at 64 KB is left to the
  // emulator.
  const uint32_t mask = move.address32 ? 0xffffffffu : 0xffffu;
  const uint32_t fullEcx = cpu_.reg(UC_X86_REG_ECX);
  const uint32_t fullEsi = cpu_.reg(UC_X86_REG_ESI);
  const uint32_t fullEdi = cpu_.reg(UC_X86_REG_EDI);
  const uint32_t count = fullEcx & mask;
  const uint32_t esi = fullEsi & mask;
  const uint32_t edi = fullEdi & mask;
  if (!move.address32 && (esi + count > 0x10000 || edi + count > 0x10000)) return;
  const uint64_t from = uint64_t{cpu_.reg16(kSegments[move.source])} * 16 + esi;
  const uint64_t to = uint64_t{cpu_.reg16(UC_X86_REG_ES)} * 16 + edi;
  // The source all in conventional memory or all on the bus; the
  // destination in the program's data. The block under way makes one
  // iteration (or, with ECX 0, ends the move); each of the others is a
  // block of one instruction more.
  const bool fromBus = from >= kLowRamTop;
  if (count == 0 || (!fromBus && from + count > kLowRamTop) || from + count > 0x100000000ull ||
      to + count > kLowRamTop || to < busStart_ || to < dataStart_ ||
      !budget_.passesFit(count, 1, 1)) {
    return;
  }
  uint8_t* memory = m_.conventional();
  uint32_t done = count;
  if (!fromBus) {
    for (uint32_t i = 0; i < count; ++i) memory[to + i] = memory[from + i];
    budget_.runPasses(count, 1, 1);
  } else {
    // Each byte one bus cycle, as the emulator makes them, each after its
    // block is counted; a fault of the machine ends the move there.
    for (uint32_t i = 0; i < count; ++i) {
      if (i != 0) budget_.runPasses(1, 1, 1);
      const uint8_t value = static_cast<uint8_t>(busCycleRead(static_cast<uint32_t>(from) + i, 1));
      if (cpu_.finished()) {
        done = i;
        break;
      }
      memory[to + i] = value;
    }
    if (done == count) budget_.runPasses(1, 1, 1);
  }
  // After a fault the emulator makes no further cycle: the move ends.
  auto keep = [mask](uint32_t full, uint32_t value) { return (full & ~mask) | (value & mask); };
  cpu_.setReg(UC_X86_REG_ECX, keep(fullEcx, cpu_.finished() ? 0 : count - done));
  cpu_.setReg(UC_X86_REG_ESI, keep(fullEsi, esi + done));
  cpu_.setReg(UC_X86_REG_EDI, keep(fullEdi, edi + done));
  polls_.toolCopies(done);
}

// Conventional memory up to the end of the program's code is mapped as RAM
// (the emulator translates code from it). Unicorn 2.0.1 takes every store to
// a RAM page through its self-modifying-code check (a look-up that
// allocates, whether the page holds code or not), which costs far more
// than a callback, but the program never stores below the end of its code:
// its data and stack lie above (see com.ld). So the RAM is mapped read-only,
// and a store there ends the run (storeBelowData), as one below the run
// state in the callbacks' part does. Everything above is served by
// callbacks (busRead), but for conventional memory from the run state's
// first whole page up while the tool makes the program's string moves:
// then the program stores little there (its drivers' loops over the bytes
// call no routine) and reads its buffers and stack a byte or a word at a
// time (the image block it programs, the verify's two buffers, the values
// its loops keep on the stack), and a read of RAM costs a fraction of a
// callback.
bool DosEmulator::mapMemory() {
  constexpr uint32_t kPage = 0x1000;
  uint32_t top = 0;  // linear end of the code, in pages
  for (const Range& r : routines_.code) {
    uint32_t end = (base_ + r.begin + r.size + kPage - 1) / kPage;
    if (end > top) top = end;
  }
  if (top * kPage > kLowRamTop) return false;
  // Writable only when the map names no run state: a fixture whose data
  // lies among its code.
  uc_engine* uc = cpu_.engine();
  const uint32_t prot = routines_.runState.size != 0 ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL;
  if (top != 0 && uc_mem_map_ptr(uc, 0, top * kPage, prot, m_.conventional()) != UC_ERR_OK) {
    return false;
  }
  busStart_ = top * kPage;
  dataStart_ = routines_.runState.size != 0 ? base_ + routines_.runState.begin : 0;
  const uint32_t ramBegin = (dataStart_ + kPage - 1) / kPage * kPage;
  if (routines_.runState.size == 0 || !toolMakesMoves() || ramBegin < busStart_ ||
      ramBegin >= kLowRamTop) {
    highStart_ = busStart_;
    return uc_mmio_map(uc, busStart_, 0x100000000ull - busStart_, busRead, this, busWrite, this) ==
           UC_ERR_OK;
  }
  highStart_ = kLowRamTop;
  return (ramBegin == busStart_ || uc_mmio_map(uc, busStart_, ramBegin - busStart_, busRead, this,
                                               busWrite, this) == UC_ERR_OK) &&
         uc_mem_map_ptr(uc, ramBegin, kLowRamTop - ramBegin, UC_PROT_READ | UC_PROT_WRITE,
                        m_.conventional() + ramBegin) == UC_ERR_OK &&
         uc_mmio_map(uc, kLowRamTop, 0x100000000ull - kLowRamTop, busReadHigh, this, busWriteHigh,
                     this) == UC_ERR_OK;
}

// Everything up to the program's first instruction. A run that cannot start
// (the engine, a program too large for its segment, the memory map, the
// decoder) is an error of the tool, with its status; the machine's own
// faults at its start carry theirs.
bool DosEmulator::start(sim::RunResult* failed) {
  failed->status = sim::kExitToolError;
  uc_err err = cpu_.open();
  if (err != UC_ERR_OK) {
    failed->error = std::string("cannot start the CPU emulator: ") + uc_strerror(err);
    return false;
  }
  // The firmware sees the program's data as offsets in its segment, DS.
  m_.setProgramDataMapper([this](uint16_t offset, size_t size) -> uint8_t* {
    uint32_t begin = routines_.runState.size != 0 ? routines_.runState.begin : 0;
    uint32_t end = routines_.runState.size != 0 ? begin + routines_.runState.size : 0x10000;
    if (offset < begin || offset + size > end) return nullptr;
    return m_.conventional() + base_ + offset;
  });
  try {
    m_.beginRun();
  } catch (const sim::MachineFault& f) {
    failed->status = f.status;
    failed->error = f.message;
    return false;
  }
  uint16_t segment = m_.dos().programSegment();
  base_ = static_cast<uint32_t>(segment) * 16;
  if (!bridge_.loadProgram(com_, segment)) {
    failed->error = "the program does not fit its segment";
    return false;
  }
  if (!mapMemory()) {
    failed->error = "cannot map the machine's memory into the CPU emulator";
    return false;
  }
  if (!hostile_.start(m_.conventional())) {
    failed->error = "cannot start the instruction decoder (capstone)";
    return false;
  }
  addHooks();
  bridge_.startRegisters(segment);
  return true;
}

void DosEmulator::addHooks() {
  uc_engine* uc = cpu_.engine();
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(DosBridge::hookInterrupt), &bridge_,
              1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hookIn), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hookOut), this, 1, 0,
              UC_X86_INS_OUT);
  uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hookProtectedWrite), this,
              1, 0);
  // The bus accesses below 1 MB as the instructions make them (see
  // SplitAccess), and with --hostile limits every access of the callbacks'
  // part.
  const bool limits = settings_.hostile.limits;
  wholeBelow_ = limits ? 0x100000000ull : kFirstMegabyte;
  uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hookAccess),
              this, limits ? busStart_ : kLowRamTop, wholeBelow_ - 1);
  // Every address below 4 GB is mapped, so nothing is ever unmapped.
  budget_.start(base_, settings_.budget,
                settings_.report || (settings_.budgetGiven && settings_.budget != 0));
  if (budget_.hooked()) {
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(InstructionBudget::hookBlock),
                &budget_, 1, 0);
  }
  // Each poll loop within one page (so that the emulator's blocks are A and
  // B as runPolls counts them).
  if (settings_.pollLoops) {
    for (const PollLoop& loop : FindPollLoops(com_, routines_.code)) {
      const uint32_t first = base_ + loop.head;
      if (first / 0x1000 != (base_ + loop.exit - 1) / 0x1000) continue;
      pollLoops_.push_back(loop);
      // The program loop's blocks, too, as runProgramLoop counts them.
      if (loop.program != PollLoop::kPlain &&
          (base_ + loop.top) / 0x1000 != (base_ + loop.end - 1) / 0x1000) {
        pollLoops_.back().program = PollLoop::kPlain;
      }
      uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hookPollLoop), this, first,
                  first);
    }
  }
  // The string moves from the block hook: a code hook more would cost
  // every hooked instruction (each poll's head) a look at it.
  if (toolMakesMoves()) {
    moves_ = FindStringMoves(com_, routines_.code);
    std::vector<uint32_t> heads;
    for (const StringMove& move : moves_) heads.push_back(move.head);
    budget_.watchBlocks(heads, moveBlock, this);
  }
  std::vector<std::pair<uint32_t, uint32_t>> hooked;
  for (const Range* r :
       {&routines_.disableInterrupts, &routines_.enableInterrupts, &routines_.haltProcessor,
        &routines_.protectionEnabled, &routines_.loadFlatSegments, &routines_.smiPortWrite}) {
    if (r->size == 0) continue;
    // One hook per range: two names for the same code must not see each
    // instruction twice.
    bool seen = false;
    for (const auto& h : hooked) seen = seen || (h.first == r->begin && h.second == r->size);
    if (seen) continue;
    hooked.emplace_back(r->begin, r->size);
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(RoutineWatch::hookCode), &watch_,
                base_ + r->begin, base_ + r->begin + r->size - 1);
  }
}

sim::RunResult DosEmulator::run() {
  sim::RunResult failed;
  if (!start(&failed)) return failed;
  uint64_t pc = base_ + 0x100;
  while (!cpu_.finished()) {
    watch_.clearHalted();
    uc_err err = uc_emu_start(cpu_.engine(), pc, 0xffffffffffffffffull, 0, 0);
    if (cpu_.finished()) break;
    if (err != UC_ERR_OK) {
      cpu_.fault(sim::kExitCpuFault,
                 std::string("CPU fault: ") + uc_strerror(err) + " at " + cpu_.where());
      break;
    }
    if (!watch_.halted()) {
      cpu_.fault(sim::kExitCpuFault, "the emulator stopped without cause at " + cpu_.where());
      break;
    }
    // hlt (the machine has seen it): a restart when the reset line was
    // pulsed, else the processor resumes after it.
    if (m_.resetRequested()) {
      cpu_.finish(sim::kExitRestarted);
      break;
    }
    pc = static_cast<uint64_t>(cpu_.reg16(UC_X86_REG_CS)) * 16 + cpu_.reg(UC_X86_REG_EIP);
  }
  cpu_.result().report = polls_.rows(budget_.executed(), m_.flash());
  return cpu_.result();
}

}  // namespace

sim::RunResult RunCom(sim::Machine& machine, const std::vector<uint8_t>& com,
                      const PlatformRoutines& routines, const EmulatorSettings& settings) {
  DosEmulator emulator(machine, com, routines, settings);
  return emulator.run();
}

}  // namespace promburn_dos
