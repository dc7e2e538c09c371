// promburn-dos: the real PROMBURN.COM, run in a CPU emulator (Unicorn) in
// front of the simulated PC.
//
// The .COM is loaded at the DOS model's program segment behind a PSP that
// holds the command tail. Its int 21h and int 10h calls are served from the
// same DOS model and text screen as the native build's (the program's own
// int 23h and int 24h handlers run when DOS raises a Ctrl-C or a critical
// error; --hostile makes the DOS and the CPU behave as a real machine may:
// see HostileDos); IN and OUT go to the machine's port bus; memory from
// A0000h up (text screen, BIOS segment, the flash window and the register
// space below it) goes through the machine's traced bus cycles. Conventional memory below A0000h is
// the machine's own bytes, untraced: up to the end of the program's code mapped as RAM, the rest
// served by callbacks (see mapMemory).
//
// The processor events the native platform reports itself (cli, sti, hlt, the
// flat-mode switch and the virtual-8086 check) are taken from the program's
// own platform routines, found by name in the function map that the .COM
// build writes next to PROMBURN.COM.
#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sim/native_run.h"
#include "sim/machine.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_run.h"

#ifndef PROMBURN_COM_DEFAULT
#define PROMBURN_COM_DEFAULT "PROMBURN.COM"
#endif

namespace {

// The statuses this tool ends a run with itself (the machine's faults
// carry theirs): sim/exit_status.h.
constexpr int kForbiddenStatus = sim::kExitForbiddenAccess;
constexpr int kBudgetStatus = sim::kExitInstructionBudget;
constexpr int kCpuFaultStatus = sim::kExitCpuFault;

constexpr uint32_t kLowRamTop = 0xA0000;
// Where DOS's code lies in the emulated machine: the program's int 23h and
// int 24h handlers return to an int FEh there (see raiseHandler).
constexpr uint16_t kDosSegment = 0x0070;
constexpr uint8_t kHandlerReturn = 0xFE;
// The XMS driver's entry point, in DOS's code: int FDh, served here, and
// the far return to the caller, which serveXms makes (the emulator takes
// the retf after a served interrupt to a wrong offset).
constexpr uint16_t kXmsEntry = 0x0004;
constexpr uint8_t kXmsCall = 0xFD;
constexpr uint32_t kFirstMegabyte = 0x100000;

// --- the .COM's function map ----------------------------------------------------

struct Range {
  uint32_t begin = 0;  // offset in the program segment
  uint32_t size = 0;
};

// The platform routines whose instructions promburn-dos watches.
struct PlatformRoutines {
  // What holds code and constants: the functions and the loaded image.
  std::vector<Range> code;
  Range disableInterrupts;
  Range enableInterrupts;
  Range haltProcessor;
  Range protectionEnabled;
  Range loadFlatSegments;
  Range smiPortWrite;
  // The run state, where every buffer handed to the firmware lies; empty
  // when the map does not name it (then the whole segment is the program's).
  Range runState;
};

bool LoadRoutines(const std::string& mapFile, PlatformRoutines* routines, std::string* error) {
  std::ifstream in(mapFile);
  if (!in) {
    *error = "cannot read the function map " + mapFile;
    return false;
  }
  std::map<std::string, Range> functions;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, size, name;
    if (!(fields >> address >> size >> name)) continue;
    Range r{static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
            static_cast<uint32_t>(std::stoul(size, nullptr, 16))};
    functions[name] = r;
    if (name != "g_run" && r.size != 0) routines->code.push_back(r);
  }
  struct Wanted {
    const char* name;
    Range* range;
  } wanted[] = {
      {"DisableInterrupts", &routines->disableInterrupts},
      {"EnableInterrupts", &routines->enableInterrupts},
      {"HaltProcessor", &routines->haltProcessor},
      {"PlatformProtectionEnabled", &routines->protectionEnabled},
      {"PlatformLoadFlatSegments", &routines->loadFlatSegments},
      {"SmiPortWrite", &routines->smiPortWrite},
  };
  auto runState = functions.find("g_run");
  if (runState != functions.end()) routines->runState = runState->second;
  if (functions.find("_start") == functions.end()) {
    *error = "the function map " + mapFile + " does not name _start";
    return false;
  }
  // The .COM keeps every watched routine (C names, a section the link
  // keeps); one missing would leave its events out of the trace unseen, so
  // the map must name them all.
  for (const Wanted& w : wanted) {
    auto it = functions.find(w.name);
    if (it == functions.end() || it->second.size == 0) {
      *error = "the function map " + mapFile + " does not name " + w.name +
               ", a routine promburn-dos watches";
      return false;
    }
    *w.range = it->second;
  }
  return true;
}

// The PROMBURN.COM that an installed promburn-dos runs (in share/promburn
// beside its bin folder), else the one of its build folder.
std::string DefaultComFile() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed =
        self.parent_path().parent_path() / "share" / "promburn" / "PROMBURN.COM";
    if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
  }
  return PROMBURN_COM_DEFAULT;
}

bool ReadBinary(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// --- the emulated processor ---------------------------------------------------------

// What a real machine may do that the friendly emulator does not
// (--hostile).
struct HostileDos {
  // A data access at an offset past its segment's limit faults, as a real
  // CPU's #GP (or #SS) does; the emulator itself checks no limit in real
  // mode.
  bool limits = false;
  // Every DOS and BIOS call comes back with 64 KB limits in DS, ES, FS and
  // GS, as after a disk cache, an XMS move or a BIOS disk routine that
  // passed through protected mode (implies limits).
  bool dosResetsLimits = false;
  // Every DOS and BIOS call comes back with other upper halves in EAX to
  // EDX, ESI, EDI and EBP and with interrupts enabled, as a TSR or BIOS
  // routine that uses 32-bit registers without saving them leaves them;
  // a DOS or BIOS call made with interrupts enabled after the program
  // disabled them is a fault.
  bool dosClobbers = false;
};

struct EmulatorSettings {
  std::string comFile;
  uint64_t budget = 0;  // instructions
  HostileDos hostile;
};

class DosEmulator {
 public:
  DosEmulator(sim::Machine& machine, const std::vector<uint8_t>& com,
              const PlatformRoutines& routines, const EmulatorSettings& settings)
      : m_(machine), com_(com), routines_(routines), settings_(settings) {}

  ~DosEmulator() {
    if (uc_ != nullptr) uc_close(uc_);
    if (capstone_ != 0) cs_close(&capstone_);
  }

  sim::RunResult run();

 private:
  // Stops the emulation with a result; the first one stands.
  void finish(int status, const std::string& error = std::string()) {
    if (!result_) {
      result_ = sim::RunResult{};
      result_->status = status;
      result_->error = error;
    }
    uc_emu_stop(uc_);
  }
  void fault(const sim::MachineFault& f) { finish(f.status, f.message); }
  void fault(int status, const std::string& message) { finish(status, message); }

  uint32_t reg(int id) {
    uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
  }
  uint16_t reg16(int id) { return static_cast<uint16_t>(reg(id)); }
  void setReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }
  void setReg16(int id, uint16_t value) { setReg(id, (reg(id) & 0xffff0000u) | value); }
  void setReg8Low(int id, uint8_t value) { setReg(id, (reg(id) & 0xffffff00u) | value); }
  void setReg8High(int id, uint8_t value) {
    setReg(id, (reg(id) & 0xffff00ffu) | (static_cast<uint32_t>(value) << 8));
  }
  void setCarry(bool carry) {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, carry ? (flags | 1u) : (flags & ~1u));
  }
  std::string where() { return Hex(reg16(UC_X86_REG_CS), 4) + ":" + Hex(reg16(UC_X86_REG_IP), 4); }
  // The instruction's address in a memory callback: with a memory hook in
  // place Unicorn 2.0.1 stores the instruction's linear address into EIP
  // before each access (a fixture of tests/dos pins this).
  uint32_t accessPc() { return reg(UC_X86_REG_EIP); }
  std::string accessWhere() {
    uint32_t cs = reg16(UC_X86_REG_CS);
    return Hex(cs, 4) + ":" + Hex((accessPc() - cs * 16) & 0xffff, 4);
  }

  // Conventional memory as DOS sees it: DS:DX buffers and names.
  uint8_t* dosBuffer(uint16_t segment, uint16_t offset, uint32_t count, const char* what);
  bool dosName(uint16_t segment, uint16_t offset, std::string* name);

  void smi(uint16_t port, uint16_t value);
  void serveInt21();
  void serveInt10();
  void serveInt2f();
  void serveXms();
  void serveDosResult(const sim::DosResult& r);

  // DOS raising int 23h (Ctrl-C) or int 24h (a critical error) during the
  // program's int 21h call: the program's handler runs in the emulated CPU,
  // called as an interrupt whose return lands on the int FEh at
  // kDosSegment:0000; there handlerReturned finishes the call as DOS does.
  // Without a handler of the program's, DOS's own ends the program.
  void raiseHandler(uint8_t vector, uint8_t ah, uint16_t di);
  void handlerReturned();
  static constexpr int kSavedRegs = 12;
  struct HandlerCall {
    uint8_t vector = 0;              // 0: none running
    uint32_t regs[kSavedRegs] = {};  // the program's registers at its int 21h
    uint16_t cs = 0;                 // and the address past it
    uint16_t ip = 0;
    uint16_t sp = 0;  // SP before the handler's frame was pushed
  };
  HandlerCall handler_;
  // The call that the int 24h handler answered with Ignore goes on without
  // the error.
  bool ignoreCritical_ = false;

  // Decoded register operand of a ModRM byte with mod = 11.
  int gprOf(unsigned rm) const;
  void watchInstruction(uint64_t address);
  void onMoveToCr0(uint32_t value);
  void onLoadSegment(unsigned sreg, uint16_t selector);
  // The descriptor at selector in the GDT: false when there is none.
  bool descriptor(uint16_t selector, uint32_t* base, uint32_t* limit, bool* writableData);
  bool flatDescriptor(uint16_t selector);

  // --- the hostile DOS (HostileDos) ----------------------------------------------
  // Segment registers by their number in the instruction set: ES, CS, SS,
  // DS, FS, GS. Each one's hidden limit: set by a load in protected mode,
  // kept by a load in real mode.
  static constexpr int kSegmentRegs[6] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                          UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
  uint32_t limits_[6] = {0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
  bool protectedMode_ = false;
  csh capstone_ = 0;
  // The segment registers (a bit each, by number) that the memory accesses
  // of the instruction at a linear address may go through, decoded once.
  std::unordered_map<uint32_t, uint8_t> accessSegments_;
  uint32_t lastAccessPc_ = 0xffffffffu;
  uint8_t lastAccessSegments_ = 0;
  uint8_t accessSegments(uint32_t pc);
  // Whether the access at address keeps within its segment's limit; a
  // fault of the run when not.
  bool withinLimit(uint32_t address, unsigned size);
  [[gnu::noinline, gnu::cold]] void pastLimit(uint32_t address, uint8_t segments);
  // Before and after each DOS or BIOS call the program makes.
  void beforeServiceCall();
  void afterServiceCall();

  static void hookInterrupt(uc_engine*, uint32_t intno, void* self);
  static uint32_t hookIn(uc_engine*, uint32_t port, int size, void* self);
  static void hookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* self);
  static uint64_t busRead(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void busWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static void hookAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                         void* self);
  static bool hookProtectedWrite(uc_engine*, uc_mem_type type, uint64_t address, int size,
                                 int64_t value, void* self);
  [[gnu::noinline]] void storeBelowData(uint32_t address);
  bool mapMemory();
  static void hookCode(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hookBlock(uc_engine*, uint64_t address, uint32_t size, void* self);

  uint64_t memoryRead(uint32_t address, unsigned size);
  void memoryWrite(uint32_t address, unsigned size, uint64_t value);

  sim::Machine& m_;
  const std::vector<uint8_t>& com_;
  PlatformRoutines routines_;
  EmulatorSettings settings_;
  uc_engine* uc_ = nullptr;
  uint32_t base_ = 0;      // linear address of the program segment
  uint32_t busStart_ = 0;  // linear address where busRead's region starts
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
  struct SplitAccess {
    uint32_t address = 0;  // the access as the instruction made it
    uint32_t size = 0;
    uint64_t value = 0;  // a read's value
    bool read = false;
    uint32_t left = 0;  // bytes of the split's callbacks still to come
  };
  SplitAccess split_;
  bool splitPiece(uint32_t address, unsigned size, bool read) const {
    return split_.read == read && address + size > split_.address &&
           address < split_.address + split_.size;
  }
  uint64_t splitReadPiece(uint32_t address, unsigned size);
  std::optional<sim::RunResult> result_;
  bool halted_ = false;
  // The next 16-bit OUT is SmiPortWrite's: it goes to the machine as an SMI
  // with the register frame.
  bool smiPending_ = false;
  // The register an smsw just wrote, to be shown with protection enabled.
  int mswTarget_ = -1;
  bool mswWide_ = false;
  // The instruction budget: instructions run so far, counted per block from
  // each translated block's instruction count. The counts of blocks in the
  // program segment (where all of the program's code runs) are kept by
  // offset, others by address and size.
  [[gnu::noinline]] uint32_t otherBlock(uint64_t address, uint32_t size);
  uint32_t countBlock(uint64_t address, uint32_t size);
  [[gnu::noinline]] void pastBudget();
  uint64_t executed_ = 0;
  uint64_t limit_ = 0;  // executed_ past this ends the run
  struct BlockCount {
    uint16_t size = 0;
    uint16_t count = 0;  // 0: not seen yet
  };
  std::vector<BlockCount> segmentBlocks_;
  std::unordered_map<uint64_t, uint32_t> otherBlocks_;
  // --report's split of the program's own cost into the toggle-bit polls
  // and the rest. A poll is two reads of one flash address; the polls of one
  // wait are a run of byte reads of one address with no other bus or port
  // cycle between them. The instructions from the first read of one poll to
  // the first read of the next in the same run are one poll's cost.
  void busCycle(uint32_t address, unsigned size, bool read);
  std::vector<sim::ReportRow> report();
  bool pollRun_ = false;      // the latest bus cycle was a byte read
  uint32_t pollAddress_ = 0;  // its address
  uint64_t runReads_ = 0;     // reads of the current run
  uint64_t polls_ = 0;        // completed pairs
  uint64_t pollMark_ = 0;     // executed_ at the latest poll's first read
  uint64_t pollCost_ = 0;     // instructions between first reads within runs
  uint64_t pollCostSamples_ = 0;
  // Flat-mode switch: which of DS and ES were loaded with a 4 GB descriptor
  // while protection was enabled.
  bool dsFlat_ = false;
  bool esFlat_ = false;
};

uint8_t* DosEmulator::dosBuffer(uint16_t segment, uint16_t offset, uint32_t count,
                                const char* what) {
  uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
  if (linear + count > kLowRamTop) {
    fault(kForbiddenStatus, std::string("DOS ") + what + " buffer at " + Hex(segment, 4) + ":" +
                                Hex(offset, 4) + " reaches past conventional memory");
    return nullptr;
  }
  return m_.conventional() + linear;
}

bool DosEmulator::dosName(uint16_t segment, uint16_t offset, std::string* name) {
  const uint8_t* p = dosBuffer(segment, offset, 128, "file name");
  if (p == nullptr) return false;
  name->clear();
  for (int i = 0; i < 128; ++i) {
    if (p[i] == 0) return true;
    name->push_back(static_cast<char>(p[i]));
  }
  fault(kForbiddenStatus, "DOS file name at " + Hex(segment, 4) + ":" + Hex(offset, 4) +
                              " has no NUL within 128 bytes");
  return false;
}

void DosEmulator::smi(uint16_t port, uint16_t value) {
  static const int kIds[6] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                              UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI};
  sim::SmiRegisters regs;
  uint32_t* fields[6] = {&regs.eax, &regs.ebx, &regs.ecx, &regs.edx, &regs.esi, &regs.edi};
  for (int i = 0; i < 6; ++i) *fields[i] = reg(kIds[i]);
  m_.smi(port, value, regs);
  for (int i = 0; i < 6; ++i) setReg(kIds[i], *fields[i]);
}

void DosEmulator::serveDosResult(const sim::DosResult& r) {
  setCarry(r.carry);
  setReg16(UC_X86_REG_AX, static_cast<uint16_t>(r.carry ? r.error : r.value));
}

void DosEmulator::serveInt21() {
  sim::DosModel& dos = m_.dos();
  uint16_t ax = reg16(UC_X86_REG_AX);
  uint8_t ah = static_cast<uint8_t>(ax >> 8);
  uint8_t al = static_cast<uint8_t>(ax);
  uint16_t bx = reg16(UC_X86_REG_BX);
  uint16_t cx = reg16(UC_X86_REG_CX);
  uint16_t dx = reg16(UC_X86_REG_DX);
  uint16_t ds = reg16(UC_X86_REG_DS);
  uint16_t es = reg16(UC_X86_REG_ES);
  switch (ah) {
    case 0x02:
    case 0x08:
    case 0x09:
      if (dos.checkCtrlC()) return raiseHandler(0x23, 0, 0);
      break;
    case 0x3f:
    case 0x40: {
      uint8_t flags = 0;
      uint16_t error = 0;
      bool skip = ignoreCritical_;
      ignoreCritical_ = false;
      if (!skip && dos.criticalError(ah == 0x40, &flags, &error)) {
        return raiseHandler(0x24, flags, error);
      }
      break;
    }
    default:
      break;
  }
  switch (ah) {
    case 0x02:
      dos.writeChar(static_cast<uint8_t>(dx));
      setReg8Low(UC_X86_REG_EAX, static_cast<uint8_t>(dx));
      return;
    case 0x08:
      setReg8Low(UC_X86_REG_EAX, dos.readKey());
      return;
    case 0x09: {
      // Bytes up to the '$', which may lie anywhere in the first megabyte.
      uint32_t linear = static_cast<uint32_t>(ds) * 16 + dx;
      for (uint32_t i = 0;; ++i) {
        if (linear + i >= kFirstMegabyte) {
          fault(kForbiddenStatus,
                "int 21h/09h text at " + Hex(ds, 4) + ":" + Hex(dx, 4) + " has no '$' below 1 MB");
          return;
        }
        uint8_t ch = m_.conventional()[linear + i];
        if (ch == '$') break;
        dos.writeChar(ch);
      }
      setReg8Low(UC_X86_REG_EAX, '$');
      return;
    }
    case 0x25:
      dos.setVector(al, ds, dx);
      return;
    case 0x30:
      // DOS 5.0; only BH (the OEM number) matters to the program.
      setReg16(UC_X86_REG_AX, 0x0005);
      setReg16(UC_X86_REG_BX, static_cast<uint16_t>(dos.oem() << 8));
      setReg16(UC_X86_REG_CX, 0);
      return;
    case 0x3c:
    case 0x3d: {
      std::string name;
      if (!dosName(ds, dx, &name)) return;
      serveDosResult(ah == 0x3c ? dos.create(name.c_str()) : dos.open(name.c_str(), al));
      return;
    }
    case 0x3e:
      serveDosResult(dos.close(bx));
      return;
    case 0x41:
    case 0x5b: {
      std::string name;
      if (!dosName(ds, dx, &name)) return;
      serveDosResult(ah == 0x41 ? dos.remove(name.c_str()) : dos.createNew(name.c_str()));
      return;
    }
    case 0x56: {
      std::string from, to;
      if (!dosName(ds, dx, &from) || !dosName(es, reg16(UC_X86_REG_DI), &to)) return;
      serveDosResult(dos.rename(from.c_str(), to.c_str()));
      return;
    }
    case 0x3f:
    case 0x40: {
      uint8_t* buffer = dosBuffer(ds, dx, cx, ah == 0x3f ? "read" : "write");
      if (buffer == nullptr) return;
      serveDosResult(ah == 0x3f ? dos.read(bx, buffer, cx) : dos.write(bx, buffer, cx));
      return;
    }
    case 0x42: {
      sim::DosResult r = dos.seek(bx, al, (static_cast<uint32_t>(cx) << 16) | dx);
      setCarry(r.carry);
      if (r.carry) {
        setReg16(UC_X86_REG_AX, r.error);
      } else {
        setReg16(UC_X86_REG_AX, static_cast<uint16_t>(r.value));
        setReg16(UC_X86_REG_DX, static_cast<uint16_t>(r.value >> 16));
      }
      return;
    }
    case 0x48:
    case 0x4a: {
      sim::DosResult r = ah == 0x48 ? dos.allocateBlock(bx) : dos.resizeBlock(es, bx);
      serveDosResult(r);
      if (r.carry) setReg16(UC_X86_REG_BX, static_cast<uint16_t>(r.value));
      return;
    }
    case 0x49:
      serveDosResult(dos.freeBlock(es));
      return;
    case 0x4c:
      finish(al);
      return;
    default:
      fault(kForbiddenStatus,
            "int 21h function " + Hex(ah, 2) + "h is not provided (at " + where() + ")");
      return;
  }
}

namespace {
const int kHandlerRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                            UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                            UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_EFLAGS};
}  // namespace

void DosEmulator::raiseHandler(uint8_t vector, uint8_t ah, uint16_t di) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  if (!m_.dos().programVector(vector, &segment, &offset)) {
    sim::DosModel::endProgram(vector == 0x23);
  }
  static_assert(sizeof kHandlerRegs / sizeof kHandlerRegs[0] == kSavedRegs, "saved registers");
  handler_.vector = vector;
  for (int i = 0; i < kSavedRegs; ++i) handler_.regs[i] = reg(kHandlerRegs[i]);
  handler_.cs = reg16(UC_X86_REG_CS);
  handler_.ip = reg16(UC_X86_REG_IP);
  handler_.sp = reg16(UC_X86_REG_SP);
  if (vector == 0x24) {
    // AH: what failed and what the handler may answer; AL: the drive (C:);
    // DI: the driver's error; BP:SI: the driver's header, in DOS.
    setReg16(UC_X86_REG_AX, static_cast<uint16_t>(ah << 8 | 2));
    setReg16(UC_X86_REG_DI, di);
    setReg16(UC_X86_REG_BP, kDosSegment);
    setReg16(UC_X86_REG_SI, 0x0010);
  }
  // The frame of an interrupt: flags, CS, IP, on the program's stack.
  uint32_t flags = reg(UC_X86_REG_EFLAGS);
  uint16_t sp = reg16(UC_X86_REG_SP);
  uint32_t stack = static_cast<uint32_t>(reg16(UC_X86_REG_SS)) * 16;
  const uint16_t frame[3] = {0, kDosSegment, static_cast<uint16_t>(flags)};
  for (int i = 0; i < 3; ++i) {
    uint32_t at = stack + static_cast<uint16_t>(sp - 6 + 2 * i);
    if (at + 2 > kLowRamTop) {
      return fault(kForbiddenStatus, "the stack at " + where() + " leaves conventional memory");
    }
    std::memcpy(m_.conventional() + at, &frame[i], 2);
  }
  setReg16(UC_X86_REG_SP, static_cast<uint16_t>(sp - 6));
  setReg(UC_X86_REG_EFLAGS, flags & ~0x300u);  // IF and TF off
  setReg(UC_X86_REG_CS, segment);
  setReg(UC_X86_REG_EIP, offset);
}

void DosEmulator::handlerReturned() {
  if (handler_.vector == 0) {
    return fault(kForbiddenStatus, "the program reached DOS's code at " + where());
  }
  const uint8_t vector = handler_.vector;
  handler_.vector = 0;
  const uint16_t sp = handler_.sp;
  // Past the program's int 21h, and the int 21h itself (2 bytes).
  const uint16_t callerCs = handler_.cs;
  const uint16_t callerIp = handler_.ip;
  const uint16_t restartIp = static_cast<uint16_t>(callerIp - 2);
  if (vector == 0x23) {
    // iret: the frame is gone; retf leaves the flags, and with the carry
    // set asks DOS to end the program. Else DOS starts the interrupted call
    // anew, with the registers as the handler leaves them (it must keep
    // them, as DOS asks).
    uint16_t now = reg16(UC_X86_REG_SP);
    if (now == static_cast<uint16_t>(sp - 2)) {
      if ((reg(UC_X86_REG_EFLAGS) & 1) != 0) sim::DosModel::endProgram(true);
      setReg16(UC_X86_REG_SP, sp);
    } else if (now != sp) {
      return fault(kForbiddenStatus,
                   "the int 23h handler returned with SP " + Hex(now, 4) + ", not " + Hex(sp, 4));
    }
    setReg(UC_X86_REG_CS, callerCs);
    setReg(UC_X86_REG_EIP, restartIp);
    return;
  }
  // int 24h: DOS keeps the caller's registers, and acts on AL.
  auto action = static_cast<sim::CriticalAction>(reg(UC_X86_REG_EAX) & 0xff);
  for (int i = 0; i < kSavedRegs; ++i) setReg(kHandlerRegs[i], handler_.regs[i]);
  setReg(UC_X86_REG_CS, callerCs);
  switch (action) {
    case sim::CriticalAction::kFail:
      serveDosResult(sim::DosModel::failedByCriticalError());
      setReg(UC_X86_REG_EIP, callerIp);
      return;
    case sim::CriticalAction::kIgnore:
      ignoreCritical_ = true;
      [[fallthrough]];
    case sim::CriticalAction::kRetry:
      setReg(UC_X86_REG_EIP, restartIp);
      return;
    default:
      sim::DosModel::endProgram(false);
  }
}

void DosEmulator::serveInt10() {
  sim::TextScreen& screen = m_.screen();
  uint16_t ax = reg16(UC_X86_REG_AX);
  uint8_t ah = static_cast<uint8_t>(ax >> 8);
  uint16_t dx = reg16(UC_X86_REG_DX);
  switch (ah) {
    case 0x00:
      if ((ax & 0xff) != 0x03) break;
      screen.setMode3();
      return;
    case 0x02:
      screen.setCursor(static_cast<uint8_t>(dx >> 8), static_cast<uint8_t>(dx));
      return;
    case 0x03:
      setReg16(UC_X86_REG_DX,
               static_cast<uint16_t>((screen.cursorRow() << 8) | screen.cursorColumn()));
      setReg16(UC_X86_REG_CX, 0x0607);  // the colour text cursor shape
      return;
    default:
      break;
  }
  fault(kForbiddenStatus,
        "int 10h with AX=" + Hex(ax, 4) + "h is not provided (at " + where() + ")");
}

// The multiplex interrupt: only the XMS driver's functions. Without a
// driver nothing answers (AL stays 00h).
void DosEmulator::serveInt2f() {
  const uint16_t ax = reg16(UC_X86_REG_AX);
  if (ax == 0x4300) {
    if (m_.dos().xmsPresent()) setReg8Low(UC_X86_REG_EAX, 0x80);
    return;
  }
  if (ax == 0x4310 && m_.dos().xmsPresent()) {
    setReg(UC_X86_REG_ES, kDosSegment);
    setReg16(UC_X86_REG_BX, kXmsEntry);
    return;
  }
  if ((ax >> 8) == 0x43) return;
  fault(kForbiddenStatus,
        "int 2Fh with AX=" + Hex(ax, 4) + "h is not provided (at " + where() + ")");
}

// The XMS driver: AX = 1 for success, else 0 with the error in BL; then
// the far return of its entry point.
void DosEmulator::serveXms() {
  const uint32_t stack = static_cast<uint32_t>(reg16(UC_X86_REG_SS)) * 16;
  const uint16_t sp = reg16(UC_X86_REG_SP);
  uint16_t frame[2];
  for (int i = 0; i < 2; ++i) {
    const uint32_t at = stack + static_cast<uint16_t>(sp + 2 * i);
    if (at + 2 > kLowRamTop) {
      return fault(kForbiddenStatus, "the stack at " + where() + " leaves conventional memory");
    }
    std::memcpy(&frame[i], m_.conventional() + at, 2);
  }
  setReg16(UC_X86_REG_SP, static_cast<uint16_t>(sp + 4));
  setReg(UC_X86_REG_CS, frame[1]);
  setReg(UC_X86_REG_EIP, frame[0]);
  sim::DosModel& dos = m_.dos();
  const uint8_t ah = static_cast<uint8_t>(reg16(UC_X86_REG_AX) >> 8);
  const uint16_t dx = reg16(UC_X86_REG_DX);
  auto answer = [&](const sim::DosResult& r) {
    setReg16(UC_X86_REG_AX, r.ok() ? 1 : 0);
    if (!r.ok()) setReg8Low(UC_X86_REG_EBX, static_cast<uint8_t>(r.error));
    return r.ok();
  };
  switch (ah) {
    case 0x09: {
      sim::DosResult r = dos.xmsAllocate(dx);
      if (answer(r)) setReg16(UC_X86_REG_DX, static_cast<uint16_t>(r.value));
      return;
    }
    case 0x0a:
      answer(dos.xmsFree(dx));
      return;
    case 0x0b: {
      // The move at DS:SI: length, source handle and offset, destination
      // handle and offset; handle 0 is conventional memory at segment:offset.
      const uint8_t* move = dosBuffer(reg16(UC_X86_REG_DS), reg16(UC_X86_REG_SI), 16, "XMS move");
      if (move == nullptr) return;
      uint32_t length, sourceOffset, destOffset;
      uint16_t sourceHandle, destHandle;
      std::memcpy(&length, move, 4);
      std::memcpy(&sourceHandle, move + 4, 2);
      std::memcpy(&sourceOffset, move + 6, 4);
      std::memcpy(&destHandle, move + 10, 2);
      std::memcpy(&destOffset, move + 12, 4);
      auto place = [&](uint16_t handle, uint32_t offset) -> uint8_t* {
        if (handle == 0) {
          return dosBuffer(static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset),
                           length, "XMS move");
        }
        uint8_t error = 0;
        uint8_t* p = dos.xmsRange(handle, offset, length, &error);
        if (p == nullptr) answer(sim::DosModel::xmsFailure(error));
        return p;
      };
      if (length % 2 != 0) {
        answer(sim::DosModel::xmsFailure(sim::xmserr::kInvalidLength));
        return;
      }
      const uint8_t* from = place(sourceHandle, sourceOffset);
      if (from == nullptr || result_) return;
      uint8_t* to = place(destHandle, destOffset);
      if (to == nullptr || result_) return;
      std::memmove(to, from, length);
      answer(sim::DosResult{});
      return;
    }
    default:
      answer(sim::DosModel::xmsFailure(sim::xmserr::kNotImplemented));
      return;
  }
}

void DosEmulator::hookInterrupt(uc_engine*, uint32_t intno, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  try {
    // A software interrupt leaves IP past its CD nn; an exception leaves IP
    // at the faulting instruction.
    uint32_t ip = self->reg16(UC_X86_REG_IP);
    uint32_t linear = static_cast<uint32_t>(self->reg16(UC_X86_REG_CS)) * 16 + ip;
    bool software = ip >= 2 && linear < kLowRamTop && self->m_.conventional()[linear - 2] == 0xcd &&
                    self->m_.conventional()[linear - 1] == intno;
    if (!software) {
      self->fault(kCpuFaultStatus,
                  "CPU exception " + std::to_string(intno) + " at " + self->where());
      return;
    }
    if (intno == kHandlerReturn && linear == static_cast<uint32_t>(kDosSegment) * 16 + 2) {
      self->handlerReturned();
      self->afterServiceCall();
    } else if (intno == 0x21 || intno == 0x10 || intno == 0x2f ||
               (intno == kXmsCall &&
                linear == static_cast<uint32_t>(kDosSegment) * 16 + kXmsEntry + 2)) {
      self->beforeServiceCall();
      if (self->result_) return;
      if (intno == 0x21) {
        self->serveInt21();
      } else if (intno == 0x10) {
        self->serveInt10();
      } else if (intno == 0x2f) {
        self->serveInt2f();
      } else {
        self->serveXms();
      }
      self->afterServiceCall();
    } else {
      self->fault(kForbiddenStatus, "int " + Hex(intno, 2) + "h is not provided (at " +
                                        Hex(self->reg16(UC_X86_REG_CS), 4) + ":" + Hex(ip - 2, 4) +
                                        ")");
    }
  } catch (const sim::MachineFault& f) {
    self->fault(f);
  } catch (const std::exception& e) {
    self->fault(kForbiddenStatus, e.what());
  }
}

uint32_t DosEmulator::hookIn(uc_engine*, uint32_t port, int size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  self->pollRun_ = false;
  try {
    return self->m_.portIn(static_cast<uint16_t>(port), static_cast<unsigned>(size));
  } catch (const sim::MachineFault& f) {
    self->fault(f);
  }
  return 0xffffffffu;
}

void DosEmulator::hookOut(uc_engine*, uint32_t port, int size, uint32_t value, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  self->pollRun_ = false;
  try {
    if (self->smiPending_ && size == 2) {
      self->smiPending_ = false;
      self->smi(static_cast<uint16_t>(port), static_cast<uint16_t>(value));
    } else {
      self->m_.portOut(static_cast<uint16_t>(port), value, static_cast<unsigned>(size));
    }
    if (self->m_.resetRequested()) self->finish(3);
  } catch (const sim::MachineFault& f) {
    self->fault(f);
  }
}

uint64_t DosEmulator::memoryRead(uint32_t address, unsigned size) {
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
      fault(kForbiddenStatus, "a " + std::to_string(size * 8) + "-bit memory read at " +
                                  Hex(address, 8) + " (at " + accessWhere() + ")");
      return 0;
  }
}

void DosEmulator::memoryWrite(uint32_t address, unsigned size, uint64_t value) {
  switch (size) {
    case 1:
      m_.memWrite8(address, static_cast<uint8_t>(value));
      return;
    case 4:
      m_.memWrite32(address, static_cast<uint32_t>(value));
      return;
    default:
      fault(kForbiddenStatus, "a " + std::to_string(size * 8) + "-bit memory write at " +
                                  Hex(address, 8) + " (at " + accessWhere() + ")");
      return;
  }
}

// Everything above the program's code: the rest of conventional memory (the
// program's data and stack; not traced: this is the program's own memory)
// and the machine's traced bus from A0000h up. Unicorn splits an access that
// is not aligned to its size into aligned pieces, so none crosses A0000h;
// on the bus the pieces are served from the one access that hookAccess
// made. (Both the guest and this host are little-endian; size is 1 to 8.)
// Above 1 MB the emulator checks no segment limit, so the machine's rule
// (only after the flat switch) is the guard; the machine enforces it.
uint64_t DosEmulator::busRead(uc_engine*, uint64_t offset, unsigned size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  uint32_t address = self->busStart_ + static_cast<uint32_t>(offset);
  if (address < kLowRamTop) {
    uint64_t value = 0;
    std::memcpy(&value, self->m_.conventional() + address, size);
    return value;
  }
  if (__builtin_expect(self->split_.left != 0, 0) && self->splitPiece(address, size, true)) {
    return self->splitReadPiece(address, size);
  }
  self->busCycle(address, size, true);
  try {
    return self->memoryRead(address, size);
  } catch (const sim::MachineFault& f) {
    self->fault(f);
  }
  return 0;
}

void DosEmulator::busWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  uint32_t address = self->busStart_ + static_cast<uint32_t>(offset);
  if (address < kLowRamTop) {
    if (__builtin_expect(address < self->dataStart_, 0)) return self->storeBelowData(address);
    std::memcpy(self->m_.conventional() + address, &value, size);
    return;
  }
  if (__builtin_expect(self->split_.left != 0, 0) && self->splitPiece(address, size, false)) {
    self->split_.left -= size < self->split_.left ? size : self->split_.left;
    return;
  }
  self->busCycle(address, size, false);
  try {
    self->memoryWrite(address, size, value);
  } catch (const sim::MachineFault& f) {
    self->fault(f);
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

// Called before every access to the bus (from A0000h up; with --hostile
// limits before every access above the program's code), with the access
// as the instruction made it. Only an unaligned one to the bus, which
// Unicorn goes on to split, is made here; busRead and busWrite make the
// others.
void DosEmulator::hookAccess(uc_engine*, uc_mem_type type, uint64_t address, int size,
                             int64_t value, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  if (self->settings_.hostile.limits &&
      !self->withinLimit(static_cast<uint32_t>(address), static_cast<unsigned>(size))) {
    return;
  }
  if (size <= 1 || (address & static_cast<uint64_t>(size - 1)) == 0 || address < kLowRamTop) {
    return;
  }
  auto at = static_cast<uint32_t>(address);
  auto bytes = static_cast<uint32_t>(size);
  bool read = type == UC_MEM_READ;
  self->busCycle(at, bytes, read);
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
    self->fault(f);
  }
}

void DosEmulator::storeBelowData(uint32_t address) {
  fault(kForbiddenStatus, "a store at " + Hex(address, 5) +
                              ", below the program's data (DOS's memory, the PSP or the program's "
                              "code), at " +
                              accessWhere());
}

bool DosEmulator::hookProtectedWrite(uc_engine*, uc_mem_type, uint64_t address, int, int64_t,
                                     void* p) {
  static_cast<DosEmulator*>(p)->storeBelowData(static_cast<uint32_t>(address));
  return false;
}

// Conventional memory up to the end of the program's code is mapped as RAM
// (the emulator translates code from it). Unicorn 2.0.1 takes every store to
// a RAM page through its self-modifying-code check, which costs far more
// than a callback, but the program never stores below the end of its code:
// its data and stack lie above (see com.ld). So the RAM is mapped read-only,
// and a store there ends the run (storeBelowData), as one below the run
// state in the callbacks' part does. Everything above is served by
// callbacks, as one region (busRead), so that Unicorn's look-up of the
// region on each callback access has two regions to choose from.
bool DosEmulator::mapMemory() {
  constexpr uint32_t kPage = 0x1000;
  uint32_t top = 0;  // linear end of the code, in pages
  for (const Range& r : routines_.code) {
    uint32_t end = (base_ + r.begin + r.size + kPage - 1) / kPage;
    if (end > top) top = end;
  }
  if (top * kPage > kLowRamTop) return false;
  // Writable only when the map names no run state: a fixture whose data
  // lies among its code. (One region, not two: Unicorn looks up the region
  // of every callback access, and a third one costs it more.)
  const uint32_t prot = routines_.runState.size != 0 ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL;
  if (top != 0 && uc_mem_map_ptr(uc_, 0, top * kPage, prot, m_.conventional()) != UC_ERR_OK) {
    return false;
  }
  busStart_ = top * kPage;
  dataStart_ = routines_.runState.size != 0 ? base_ + routines_.runState.begin : 0;
  return uc_mmio_map(uc_, busStart_, 0x100000000ull - busStart_, busRead, this, busWrite, this) ==
         UC_ERR_OK;
}

int DosEmulator::gprOf(unsigned rm) const {
  static const int kRegs[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                               UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
  return kRegs[rm & 7];
}

bool DosEmulator::descriptor(uint16_t selector, uint32_t* base, uint32_t* limit,
                             bool* writableData) {
  uc_x86_mmr gdtr{};
  uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
  if ((selector & 4) != 0 || selector < 8 || static_cast<uint32_t>(selector | 7) > gdtr.limit) {
    return false;
  }
  uint64_t at = gdtr.base + (selector & ~7u);
  if (at + 8 > kLowRamTop) return false;
  const uint8_t* d = m_.conventional() + at;
  *limit = d[0] | (d[1] << 8) | ((d[6] & 0x0f) << 16);
  if ((d[6] & 0x80) != 0) *limit = (*limit << 12) | 0xfff;
  *base = d[2] | (d[3] << 8) | (d[4] << 16) | (static_cast<uint32_t>(d[7]) << 24);
  *writableData = (d[5] & 0x80) != 0 && (d[5] & 0x18) == 0x10 && (d[5] & 0x02) != 0;
  return true;
}

bool DosEmulator::flatDescriptor(uint16_t selector) {
  uint32_t base = 0, limit = 0;
  bool writableData = false;
  return descriptor(selector, &base, &limit, &writableData) && writableData && base == 0 &&
         limit == 0xffffffffu;
}

void DosEmulator::onMoveToCr0(uint32_t value) {
  uint32_t cr0 = reg(UC_X86_REG_CR0);
  protectedMode_ = (value & 1) != 0;
  if ((cr0 & 1) == 0 && (value & 1) != 0) {
    dsFlat_ = false;
    esFlat_ = false;
  } else if ((cr0 & 1) != 0 && (value & 1) == 0) {
    // Back in real mode: DS and ES keep whatever limits they were given.
    if (dsFlat_ && esFlat_ && !m_.cpu().flat) {
      m_.cpu().flat = true;
      m_.trace().event("flat");
    }
  }
}

void DosEmulator::onLoadSegment(unsigned sreg, uint16_t selector) {
  if ((reg(UC_X86_REG_CR0) & 1) == 0) return;  // a real-mode load keeps the limit
  if (sreg == 0) esFlat_ = flatDescriptor(selector);
  if (sreg == 3) dsFlat_ = flatDescriptor(selector);
  uint32_t base = 0, limit = 0;
  bool writableData = false;
  if (sreg < 6 && descriptor(selector, &base, &limit, &writableData)) limits_[sreg] = limit;
}

uint8_t DosEmulator::accessSegments(uint32_t pc) {
  // A toggle poll or a copy loop asks for one instruction many times over.
  if (pc == lastAccessPc_) return lastAccessSegments_;
  lastAccessPc_ = pc;
  auto known = accessSegments_.find(pc);
  if (known != accessSegments_.end()) return lastAccessSegments_ = known->second;
  auto bit = [](x86_reg r) -> uint8_t {
    switch (r) {
      case X86_REG_ES:
        return 1;
      case X86_REG_CS:
        return 2;
      case X86_REG_SS:
        return 4;
      case X86_REG_DS:
        return 8;
      case X86_REG_FS:
        return 16;
      case X86_REG_GS:
        return 32;
      default:
        return 0;
    }
  };
  uint8_t segments = 0;
  cs_insn* insn = nullptr;
  size_t room = pc < kLowRamTop ? std::min<size_t>(15, kLowRamTop - pc) : 0;
  if (room != 0 && cs_disasm(capstone_, m_.conventional() + pc, room, pc, 1, &insn) == 1) {
    const cs_detail& d = *insn->detail;
    for (uint8_t i = 0; i < d.x86.op_count; ++i) {
      const cs_x86_op& op = d.x86.operands[i];
      if (op.type != X86_OP_MEM) continue;
      x86_reg segment = static_cast<x86_reg>(op.mem.segment);
      if (segment == X86_REG_INVALID) {
        bool stack = op.mem.base == X86_REG_BP || op.mem.base == X86_REG_EBP ||
                     op.mem.base == X86_REG_SP || op.mem.base == X86_REG_ESP;
        segment = stack ? X86_REG_SS : X86_REG_DS;
      }
      segments |= bit(segment);
    }
    // The stack: the instructions that push or pop, as the decoder lists
    // them, and those it leaves out.
    bool stack = insn->id == X86_INS_IRET || insn->id == X86_INS_IRETD || insn->id == X86_INS_INT ||
                 insn->id == X86_INS_INT3 || insn->id == X86_INS_INTO || insn->id == X86_INS_RETF ||
                 insn->id == X86_INS_LEAVE || insn->id == X86_INS_ENTER;
    for (uint8_t i = 0; i < d.regs_read_count; ++i)
      stack = stack || d.regs_read[i] == X86_REG_SP || d.regs_read[i] == X86_REG_ESP;
    for (uint8_t i = 0; i < d.regs_write_count; ++i)
      stack = stack || d.regs_write[i] == X86_REG_SP || d.regs_write[i] == X86_REG_ESP;
    if (stack) segments |= bit(X86_REG_SS);
  }
  if (insn != nullptr) cs_free(insn, 1);
  // An instruction the decoder does not understand may use any segment.
  if (segments == 0) segments = 0x3f;
  accessSegments_.emplace(pc, segments);
  return lastAccessSegments_ = segments;
}

// In real mode an access reaches segment base + offset, and faults when the
// offset lies past the segment's limit. An access passes when it keeps
// within the limit of one of the segments its instruction may use.
bool DosEmulator::withinLimit(uint32_t address, unsigned size) {
  if (protectedMode_ || result_) return true;
  const uint8_t segments = accessSegments(accessPc());
  for (uint8_t left = segments; left != 0; left &= static_cast<uint8_t>(left - 1)) {
    const int r = __builtin_ctz(left);
    const uint32_t offset = address - static_cast<uint32_t>(reg16(kSegmentRegs[r])) * 16;
    if (offset <= limits_[r] && size - 1 <= limits_[r] - offset) return true;
  }
  pastLimit(address, segments);
  return false;
}

void DosEmulator::pastLimit(uint32_t address, uint8_t segments) {
  static const char* const kNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  const int r = __builtin_ctz(segments);
  const uint32_t offset = address - static_cast<uint32_t>(reg16(kSegmentRegs[r])) * 16;
  const bool stack = r == 2;
  fault(kCpuFaultStatus, std::string(stack ? "stack fault" : "general protection fault") +
                             " (a real CPU's #" + (stack ? "SS" : "GP") + "): offset " +
                             Hex(offset, 8) + " of " + kNames[r] + " past its limit " +
                             Hex(limits_[r], 8) + ", at " + accessWhere());
}

void DosEmulator::beforeServiceCall() {
  if (settings_.hostile.dosClobbers && !m_.cpu().interruptsEnabled &&
      (reg(UC_X86_REG_EFLAGS) & 0x200) != 0) {
    fault(kForbiddenStatus, "a DOS or BIOS call at " + Hex(reg16(UC_X86_REG_CS), 4) + ":" +
                                Hex(static_cast<uint16_t>(reg16(UC_X86_REG_IP) - 2), 4) +
                                " with interrupts enabled, after the program disabled them");
  }
}

void DosEmulator::afterServiceCall() {
  if (result_ || handler_.vector != 0) return;
  if (settings_.hostile.dosResetsLimits) {
    for (int r : {0, 3, 4, 5}) limits_[r] = 0xffff;
  }
  if (settings_.hostile.dosClobbers) {
    for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                   UC_X86_REG_EDI, UC_X86_REG_EBP}) {
      setReg(id, 0xa5a50000u | (reg(id) & 0xffff));
    }
    setReg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) | 0x200);
  }
}

// Called before each instruction of the watched platform routines.
void DosEmulator::watchInstruction(uint64_t address) {
  if (mswTarget_ >= 0) {
    uint32_t msw = (reg(UC_X86_REG_CR0) & 0xffff) | 1;
    if (mswWide_) {
      setReg(mswTarget_, msw);
    } else {
      setReg16(mswTarget_, static_cast<uint16_t>(msw));
    }
    mswTarget_ = -1;
  }
  const uint8_t* code = m_.conventional() + address;
  size_t i = 0;
  bool operand32 = false;
  while (i < 4 && (code[i] == 0x66 || code[i] == 0x67)) {
    if (code[i] == 0x66) operand32 = true;
    ++i;
  }
  uint8_t op = code[i];
  if (op == 0xfa) {
    m_.cpu().interruptsEnabled = false;
    m_.trace().event("cli");
  } else if (op == 0xfb) {
    m_.cpu().interruptsEnabled = true;
    m_.trace().event("sti");
  } else if (op == 0xf4) {
    m_.halt();
    halted_ = true;
  } else if (op == 0xef && !operand32) {
    smiPending_ = true;
  } else if (op == 0x0f && code[i + 1] == 0x22 && (code[i + 2] & 0xf8) == 0xc0) {
    onMoveToCr0(reg(gprOf(code[i + 2])));
  } else if (op == 0x8e && (code[i + 1] & 0xc0) == 0xc0) {
    onLoadSegment((code[i + 1] >> 3) & 7, reg16(gprOf(code[i + 1])));
  } else if (op == 0x0f && code[i + 1] == 0x01 && (code[i + 2] & 0xf8) == 0xe0 && m_.cpu().v86) {
    // smsw reg on a board whose processor runs in virtual-8086 mode: the
    // machine status word shows protection enabled. The instruction runs as
    // it is; its result is corrected before the next instruction.
    mswTarget_ = gprOf(code[i + 2]);
    mswWide_ = operand32;
  }
}
uint32_t DosEmulator::otherBlock(uint64_t address, uint32_t size) {
  auto it = otherBlocks_.find((address << 16) | size);
  return it != otherBlocks_.end() ? it->second : countBlock(address, size);
}

uint32_t DosEmulator::countBlock(uint64_t address, uint32_t size) {
  uc_tb tb{};
  uint32_t count = 1;
  if (uc_ctl_request_cache(uc_, address, &tb) == UC_ERR_OK && tb.icount != 0) count = tb.icount;
  uint64_t at = address - base_;
  if (at < segmentBlocks_.size() && size != 0 && size <= 0xffff) {
    segmentBlocks_[at].size = static_cast<uint16_t>(size);
    segmentBlocks_[at].count = static_cast<uint16_t>(count);
  } else {
    otherBlocks_.emplace((address << 16) | size, count);
  }
  return count;
}

void DosEmulator::pastBudget() {
  fault(kBudgetStatus, "the program ran past its budget of " + std::to_string(settings_.budget) +
                           " instructions (at " + where() + ")");
}

// Called before each translated block runs: the one piece of work per
// block, so it is a table look-up and an addition; the rest is out of line.
void DosEmulator::hookBlock(uc_engine*, uint64_t address, uint32_t size, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  uint64_t at = address - self->base_;
  if (at < self->segmentBlocks_.size() && self->segmentBlocks_[at].size == size &&
      self->segmentBlocks_[at].count != 0) {
    self->executed_ += self->segmentBlocks_[at].count;
  } else {
    self->executed_ += self->otherBlock(address, size);
  }
  if (self->executed_ > self->limit_) self->pastBudget();
}

void DosEmulator::busCycle(uint32_t address, unsigned size, bool read) {
  if (!read || size != 1) {
    pollRun_ = false;
    return;
  }
  if (pollRun_ && address == pollAddress_) {
    ++runReads_;
  } else {
    pollRun_ = true;
    pollAddress_ = address;
    runReads_ = 1;
  }
  if (runReads_ % 2 == 0) {
    ++polls_;
  } else {
    if (runReads_ > 1) {
      pollCost_ += executed_ - pollMark_;
      ++pollCostSamples_;
    }
    pollMark_ = executed_;
  }
}

std::vector<sim::ReportRow> DosEmulator::report() {
  std::vector<sim::ReportRow> rows;
  rows.push_back({"guest instructions", "guestInstructions", executed_, tools::Number(executed_)});
  char text[64];
  double perPoll = 0;
  if (pollCostSamples_ != 0) {
    perPoll = static_cast<double>(pollCost_) / static_cast<double>(pollCostSamples_);
    rows.push_back({"toggle polls", "togglePolls", polls_, tools::Number(polls_)});
    std::snprintf(text, sizeof text, "%.1f", perPoll);
    rows.push_back({"instructions per poll", "instructionsPerPoll", perPoll, text});
  }
  // Programmed bytes: the flash part's program commands (one byte each, but
  // one page each on the page-write parts).
  sim::FlashPart* flash = m_.flash();
  uint64_t programmed = flash != nullptr ? flash->programCommands() : 0;
  if (programmed != 0) {
    double outside = static_cast<double>(executed_) - perPoll * static_cast<double>(polls_);
    double perByte = outside / static_cast<double>(programmed);
    std::snprintf(text, sizeof text, "%.1f (outside the polls)", perByte);
    rows.push_back({"instructions per byte", "instructionsPerByte", perByte, text});
  }
  return rows;
}

void DosEmulator::hookCode(uc_engine*, uint64_t address, uint32_t, void* p) {
  auto* self = static_cast<DosEmulator*>(p);
  try {
    self->watchInstruction(address);
  } catch (const sim::MachineFault& f) {
    self->fault(f);
  }
}

sim::RunResult DosEmulator::run() {
  sim::RunResult failed;
  failed.status = kForbiddenStatus;
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
  if (err != UC_ERR_OK) {
    failed.error = std::string("cannot start the CPU emulator: ") + uc_strerror(err);
    return failed;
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
    failed.status = f.status;
    failed.error = f.message;
    return failed;
  }
  sim::DosModel& dos = m_.dos();
  uint16_t segment = dos.programSegment();
  base_ = static_cast<uint32_t>(segment) * 16;
  if (com_.size() > 0x10000 - 0x100 - 2 || base_ + 0x10000 > kLowRamTop) {
    failed.error = "the program does not fit its segment";
    return failed;
  }

  uint8_t* low = m_.conventional();
  // The PSP beyond the command tail that DOS already wrote: int 20h at 0,
  // the top of the program's memory at 2.
  low[base_ + 0] = 0xcd;
  low[base_ + 1] = 0x20;
  low[base_ + 2] = static_cast<uint8_t>(sim::DosModel::kMemoryTop);
  low[base_ + 3] = static_cast<uint8_t>(sim::DosModel::kMemoryTop >> 8);
  for (size_t i = 0; i < com_.size(); ++i) low[base_ + 0x100 + i] = com_[i];
  // DOS's code where the program's int 23h and int 24h handlers return.
  low[kDosSegment * 16 + 0] = 0xcd;
  low[kDosSegment * 16 + 1] = kHandlerReturn;
  low[kDosSegment * 16 + kXmsEntry + 0] = 0xcd;
  low[kDosSegment * 16 + kXmsEntry + 1] = kXmsCall;
  low[kDosSegment * 16 + kXmsEntry + 2] = 0xcb;  // retf
  low[base_ + 0xfffe] = 0;                       // the zero word DOS pushes for a .COM
  low[base_ + 0xffff] = 0;

  if (!mapMemory()) {
    failed.error = "cannot map the machine's memory into the CPU emulator";
    return failed;
  }

  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hookInterrupt), this, 1, 0);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hookIn), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hookOut), this, 1, 0,
              UC_X86_INS_OUT);
  segmentBlocks_.assign(0x10000, BlockCount{});
  limit_ = settings_.budget != 0 ? settings_.budget : UINT64_MAX;
  if (settings_.hostile.limits) {
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &capstone_) != CS_ERR_OK ||
        cs_option(capstone_, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
      failed.error = "cannot start the instruction decoder (capstone)";
      return failed;
    }
  }
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(hookProtectedWrite), this,
              1, 0);
  // The bus accesses as the instructions make them (see SplitAccess), and
  // with --hostile limits every access of the callbacks' part.
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hookAccess),
              this, settings_.hostile.limits ? busStart_ : kLowRamTop, 0xffffffffull);
  // Every address below 4 GB is mapped, so nothing is ever unmapped.
  uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(hookBlock), this, 1, 0);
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
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hookCode), this, base_ + r->begin,
                base_ + r->begin + r->size - 1);
  }

  // DOS's start state for a .COM. The high halves of the registers are not
  // zero, so start-up code that relies on them shows up here.
  setReg(UC_X86_REG_CS, segment);
  setReg(UC_X86_REG_DS, segment);
  setReg(UC_X86_REG_ES, segment);
  setReg(UC_X86_REG_SS, segment);
  setReg(UC_X86_REG_FS, 0);
  setReg(UC_X86_REG_GS, 0);
  setReg(UC_X86_REG_EAX, 0x5a5a0000);
  setReg(UC_X86_REG_EBX, 0x5a5a0000);
  setReg(UC_X86_REG_ECX, 0x5a5a00ff);
  setReg(UC_X86_REG_EDX, 0x5a5a0000u | segment);
  setReg(UC_X86_REG_ESI, 0x5a5a0100);
  setReg(UC_X86_REG_EDI, 0x5a5afffe);
  setReg(UC_X86_REG_EBP, 0x5a5a091c);
  setReg(UC_X86_REG_ESP, 0x5a5afffe);
  setReg(UC_X86_REG_EFLAGS, 0x0202);

  uint64_t pc = base_ + 0x100;
  while (!result_) {
    halted_ = false;
    err = uc_emu_start(uc_, pc, 0xffffffffffffffffull, 0, 0);
    if (result_) break;
    if (err != UC_ERR_OK) {
      fault(kCpuFaultStatus, std::string("CPU fault: ") + uc_strerror(err) + " at " + where());
      break;
    }
    if (!halted_) {
      fault(kCpuFaultStatus, "the emulator stopped without cause at " + where());
      break;
    }
    // hlt (the machine has seen it): a restart when the reset line was
    // pulsed, else the processor resumes after it.
    if (m_.resetRequested()) {
      finish(3);
      break;
    }
    pc = static_cast<uint64_t>(reg16(UC_X86_REG_CS)) * 16 + reg(UC_X86_REG_EIP);
  }
  result_->report = report();
  return *result_;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs PROMBURN.COM in a CPU emulator in front of a simulated PC.\n" +
                   sim::ExitStatusHelp(true),
               "promburn-dos"};
  tools::ToolOptions options;
  // Its own counters of the report, explained in --help as the common ones are.
  tools::AddToolOptions(
      app, "promburn-dos", options,
      "  guest instructions     x86 instructions the emulated CPU executed\n"
      "  toggle polls           status polls: two reads of one flash address with\n"
      "                         nothing between them\n"
      "  instructions per poll  the instructions from one poll to the next\n"
      "  instructions per byte  the instructions outside the polls per programmed\n"
      "                         byte: the program's own CPU cost\n");
  EmulatorSettings settings;
  settings.comFile = DefaultComFile();
  settings.budget = 20000000000ull;
  app.add_option("--com", settings.comFile,
                 "the PROMBURN.COM to run (its function map, the same name with .map, must lie "
                 "next to it)")
      ->capture_default_str();
  app.add_option("--budget", settings.budget,
                 "instructions the program may execute before the run is stopped (0: no limit)")
      ->capture_default_str();
  std::vector<std::string> hostile;
  app.add_option("--hostile", hostile,
                 "behave as a real machine may (a comma-separated list): limits (an offset past "
                 "a segment's limit faults, as a real CPU's #GP), dos-limits (every DOS and BIOS "
                 "call comes back with 64 KB limits in DS, ES, FS and GS; implies limits), "
                 "clobber (every DOS and BIOS call comes back with other upper halves in EAX to "
                 "EDX, ESI, EDI and EBP and with interrupts enabled), all")
      ->delimiter(',')
      ->check(CLI::IsMember({"limits", "dos-limits", "clobber", "all"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return tools::ParseFailure(app, e, "promburn-dos", argc, argv);
  }

  for (const std::string& mode : hostile) {
    bool all = mode == "all";
    if (all || mode == "limits" || mode == "dos-limits") settings.hostile.limits = true;
    if (all || mode == "dos-limits") settings.hostile.dosResetsLimits = true;
    if (all || mode == "clobber") settings.hostile.dosClobbers = true;
  }

  std::vector<uint8_t> com;
  if (!ReadBinary(settings.comFile, &com)) {
    std::fprintf(stderr, "promburn-dos: cannot read %s: %s\n", settings.comFile.c_str(),
                 std::strerror(errno));
    return sim::kExitToolError;
  }
  std::string mapFile = settings.comFile;
  size_t dot = mapFile.find_last_of('.');
  size_t slash = mapFile.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    mapFile.erase(dot);
  }
  mapFile += ".map";
  PlatformRoutines routines;
  std::string error;
  if (!LoadRoutines(mapFile, &routines, &error)) {
    std::fprintf(stderr, "promburn-dos: %s\n", error.c_str());
    return sim::kExitToolError;
  }
  return tools::RunTool("promburn-dos", options, [&](sim::Machine& machine) {
    DosEmulator emulator(machine, com, routines, settings);
    return emulator.run();
  });
}
