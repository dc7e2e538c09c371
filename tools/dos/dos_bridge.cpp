// The bridge from the program's DOS and BIOS calls to the DOS model (see
// dos_bridge.h).
#include "tools/dos/dos_bridge.h"

#include <cstring>

#include "sim/exit_status.h"

namespace promburn_dos {

namespace {

// Where DOS's code lies in the emulated machine: the program's int 23h and
// int 24h handlers return to an int FEh there (see raiseHandler).
constexpr uint16_t kDosSegment = 0x0070;
constexpr uint8_t kHandlerReturn = 0xFE;
// The XMS driver's entry point, in DOS's code: int FDh, served here, and
// the far return to the caller, which serveXms makes (the emulator takes
// the retf after a served interrupt to a wrong offset).
constexpr uint16_t kXmsEntry = 0x0004;
constexpr uint8_t kXmsCall = 0xFD;

const int kHandlerRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                            UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                            UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_EFLAGS};

}  // namespace

bool DosBridge::loadProgram(const std::vector<uint8_t>& com, uint16_t segment) {
  const uint32_t base = static_cast<uint32_t>(segment) * 16;
  if (com.size() > 0x10000 - 0x100 - 2 || base + 0x10000 > kLowRamTop) return false;
  uint8_t* low = m_.conventional();
  // The PSP beyond the command tail that DOS already wrote: int 20h at 0,
  // the top of the program's memory at 2.
  low[base + 0] = 0xcd;
  low[base + 1] = 0x20;
  low[base + 2] = static_cast<uint8_t>(sim::DosModel::kMemoryTop);
  low[base + 3] = static_cast<uint8_t>(sim::DosModel::kMemoryTop >> 8);
  for (size_t i = 0; i < com.size(); ++i) low[base + 0x100 + i] = com[i];
  // DOS's code where the program's int 23h and int 24h handlers return.
  low[kDosSegment * 16 + 0] = 0xcd;
  low[kDosSegment * 16 + 1] = kHandlerReturn;
  low[kDosSegment * 16 + kXmsEntry + 0] = 0xcd;
  low[kDosSegment * 16 + kXmsEntry + 1] = kXmsCall;
  low[kDosSegment * 16 + kXmsEntry + 2] = 0xcb;  // retf
  low[base + 0xfffe] = 0;                        // the zero word DOS pushes for a .COM
  low[base + 0xffff] = 0;
  return true;
}

// The high halves of the registers are not zero, so start-up code that
// relies on them shows up here.
void DosBridge::startRegisters(uint16_t segment) {
  cpu_.setReg(UC_X86_REG_CS, segment);
  cpu_.setReg(UC_X86_REG_DS, segment);
  cpu_.setReg(UC_X86_REG_ES, segment);
  cpu_.setReg(UC_X86_REG_SS, segment);
  cpu_.setReg(UC_X86_REG_FS, 0);
  cpu_.setReg(UC_X86_REG_GS, 0);
  cpu_.setReg(UC_X86_REG_EAX, 0x5a5a0000);
  cpu_.setReg(UC_X86_REG_EBX, 0x5a5a0000);
  cpu_.setReg(UC_X86_REG_ECX, 0x5a5a00ff);
  cpu_.setReg(UC_X86_REG_EDX, 0x5a5a0000u | segment);
  cpu_.setReg(UC_X86_REG_ESI, 0x5a5a0100);
  cpu_.setReg(UC_X86_REG_EDI, 0x5a5afffe);
  cpu_.setReg(UC_X86_REG_EBP, 0x5a5a091c);
  cpu_.setReg(UC_X86_REG_ESP, 0x5a5afffe);
  cpu_.setReg(UC_X86_REG_EFLAGS, 0x0202);
}

void DosBridge::hookInterrupt(uc_engine*, uint32_t intno, void* p) {
  auto* self = static_cast<DosBridge*>(p);
  try {
    self->interrupt(intno);
  } catch (const sim::MachineFault& f) {
    self->cpu_.fault(f);
  } catch (const std::exception& e) {
    self->cpu_.fault(sim::kExitForbiddenAccess, e.what());
  }
}

void DosBridge::interrupt(uint32_t intno) {
  // A software interrupt leaves IP past its CD nn; an exception leaves IP
  // at the faulting instruction.
  uint32_t ip = cpu_.reg16(UC_X86_REG_IP);
  uint32_t linear = static_cast<uint32_t>(cpu_.reg16(UC_X86_REG_CS)) * 16 + ip;
  bool software = ip >= 2 && linear < kLowRamTop && m_.conventional()[linear - 2] == 0xcd &&
                  m_.conventional()[linear - 1] == intno;
  if (!software) {
    cpu_.fault(sim::kExitCpuFault,
               "CPU exception " + std::to_string(intno) + " at " + cpu_.where());
    return;
  }
  if (intno == kHandlerReturn && linear == static_cast<uint32_t>(kDosSegment) * 16 + 2) {
    handlerReturned();
    hostile_.afterServiceCall(cpu_, handler_.vector != 0);
  } else if (intno == 0x21 || intno == 0x10 || intno == 0x2f ||
             (intno == kXmsCall &&
              linear == static_cast<uint32_t>(kDosSegment) * 16 + kXmsEntry + 2)) {
    hostile_.beforeServiceCall(cpu_, m_);
    if (cpu_.finished()) return;
    if (intno == 0x21) {
      serveInt21();
    } else if (intno == 0x10) {
      serveInt10();
    } else if (intno == 0x2f) {
      serveInt2f();
    } else {
      serveXms();
    }
    hostile_.afterServiceCall(cpu_, handler_.vector != 0);
  } else {
    cpu_.fault(sim::kExitForbiddenAccess, "int " + Hex(intno, 2) + "h is not provided (at " +
                                              Hex(cpu_.reg16(UC_X86_REG_CS), 4) + ":" +
                                              Hex(ip - 2, 4) + ")");
  }
}

uint8_t* DosBridge::dosBuffer(uint16_t segment, uint16_t offset, uint32_t count, const char* what) {
  uint32_t linear = static_cast<uint32_t>(segment) * 16 + offset;
  if (linear + count > kLowRamTop) {
    cpu_.fault(sim::kExitForbiddenAccess, std::string("DOS ") + what + " buffer at " +
                                              Hex(segment, 4) + ":" + Hex(offset, 4) +
                                              " reaches past conventional memory");
    return nullptr;
  }
  return m_.conventional() + linear;
}

bool DosBridge::dosName(uint16_t segment, uint16_t offset, std::string* name) {
  const uint8_t* p = dosBuffer(segment, offset, 128, "file name");
  if (p == nullptr) return false;
  name->clear();
  for (int i = 0; i < 128; ++i) {
    if (p[i] == 0) return true;
    name->push_back(static_cast<char>(p[i]));
  }
  cpu_.fault(sim::kExitForbiddenAccess, "DOS file name at " + Hex(segment, 4) + ":" +
                                            Hex(offset, 4) + " has no NUL within 128 bytes");
  return false;
}

void DosBridge::serveDosResult(const sim::DosResult& r) {
  cpu_.setCarry(r.carry);
  cpu_.setReg16(UC_X86_REG_AX, static_cast<uint16_t>(r.carry ? r.error : r.value));
}

bool DosBridge::raisesHandler(uint8_t ah) {
  sim::DosModel& dos = m_.dos();
  switch (ah) {
    case 0x02:
    case 0x08:
    case 0x09:
      if (!dos.checkCtrlC()) return false;
      raiseHandler(0x23, 0, 0);
      return true;
    case 0x3f:
    case 0x40: {
      uint8_t flags = 0;
      uint16_t error = 0;
      bool skip = ignoreCritical_;
      ignoreCritical_ = false;
      if (skip || !dos.criticalError(ah == 0x40, &flags, &error)) return false;
      raiseHandler(0x24, flags, error);
      return true;
    }
    default:
      return false;
  }
}

void DosBridge::serveInt21() {
  const uint16_t ax = cpu_.reg16(UC_X86_REG_AX);
  const Int21Call call{static_cast<uint8_t>(ax >> 8), static_cast<uint8_t>(ax),
                       cpu_.reg16(UC_X86_REG_BX),     cpu_.reg16(UC_X86_REG_CX),
                       cpu_.reg16(UC_X86_REG_DX),     cpu_.reg16(UC_X86_REG_DS),
                       cpu_.reg16(UC_X86_REG_ES)};
  if (raisesHandler(call.ah)) return;
  sim::DosModel& dos = m_.dos();
  switch (call.ah) {
    case 0x02:
    case 0x08:
    case 0x09:
      return serveConsole(call);
    case 0x25:
      dos.setVector(call.al, call.ds, call.dx);
      return;
    case 0x30:
      // DOS 5.0; only BH (the OEM number) matters to the program.
      cpu_.setReg16(UC_X86_REG_AX, 0x0005);
      cpu_.setReg16(UC_X86_REG_BX, static_cast<uint16_t>(dos.oem() << 8));
      cpu_.setReg16(UC_X86_REG_CX, 0);
      return;
    case 0x3c:
    case 0x3d:
    case 0x3e:
    case 0x3f:
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x56:
    case 0x5b:
      return serveFile(call);
    case 0x48:
    case 0x49:
    case 0x4a:
      return serveMemory(call);
    case 0x4c:
      cpu_.finish(call.al);
      return;
    default:
      cpu_.fault(sim::kExitForbiddenAccess, "int 21h function " + Hex(call.ah, 2) +
                                                "h is not provided (at " + cpu_.where() + ")");
      return;
  }
}

void DosBridge::serveConsole(const Int21Call& call) {
  sim::DosModel& dos = m_.dos();
  switch (call.ah) {
    case 0x02:
      dos.writeChar(static_cast<uint8_t>(call.dx));
      cpu_.setReg8Low(UC_X86_REG_EAX, static_cast<uint8_t>(call.dx));
      return;
    case 0x08:
      cpu_.setReg8Low(UC_X86_REG_EAX, dos.readKey());
      return;
    default: {
      // 09h: bytes up to the '$', which may lie anywhere in the first
      // megabyte.
      uint32_t linear = static_cast<uint32_t>(call.ds) * 16 + call.dx;
      for (uint32_t i = 0;; ++i) {
        if (linear + i >= kFirstMegabyte) {
          cpu_.fault(sim::kExitForbiddenAccess, "int 21h/09h text at " + Hex(call.ds, 4) + ":" +
                                                    Hex(call.dx, 4) + " has no '$' below 1 MB");
          return;
        }
        uint8_t ch = m_.conventional()[linear + i];
        if (ch == '$') break;
        dos.writeChar(ch);
      }
      cpu_.setReg8Low(UC_X86_REG_EAX, '$');
      return;
    }
  }
}

void DosBridge::serveFile(const Int21Call& call) {
  sim::DosModel& dos = m_.dos();
  const uint8_t ah = call.ah;
  switch (ah) {
    case 0x3c:
    case 0x3d: {
      std::string name;
      if (!dosName(call.ds, call.dx, &name)) return;
      serveDosResult(ah == 0x3c ? dos.create(name.c_str()) : dos.open(name.c_str(), call.al));
      return;
    }
    case 0x3e:
      serveDosResult(dos.close(call.bx));
      return;
    case 0x41:
    case 0x5b: {
      std::string name;
      if (!dosName(call.ds, call.dx, &name)) return;
      serveDosResult(ah == 0x41 ? dos.remove(name.c_str()) : dos.createNew(name.c_str()));
      return;
    }
    case 0x56: {
      std::string from, to;
      if (!dosName(call.ds, call.dx, &from) || !dosName(call.es, cpu_.reg16(UC_X86_REG_DI), &to)) {
        return;
      }
      serveDosResult(dos.rename(from.c_str(), to.c_str()));
      return;
    }
    case 0x3f:
    case 0x40: {
      uint8_t* buffer = dosBuffer(call.ds, call.dx, call.cx, ah == 0x3f ? "read" : "write");
      if (buffer == nullptr) return;
      serveDosResult(ah == 0x3f ? dos.read(call.bx, buffer, call.cx)
                                : dos.write(call.bx, buffer, call.cx));
      return;
    }
    default: {
      // 42h: the new position in DX:AX.
      sim::DosResult r =
          dos.seek(call.bx, call.al, (static_cast<uint32_t>(call.cx) << 16) | call.dx);
      cpu_.setCarry(r.carry);
      if (r.carry) {
        cpu_.setReg16(UC_X86_REG_AX, r.error);
      } else {
        cpu_.setReg16(UC_X86_REG_AX, static_cast<uint16_t>(r.value));
        cpu_.setReg16(UC_X86_REG_DX, static_cast<uint16_t>(r.value >> 16));
      }
      return;
    }
  }
}

void DosBridge::serveMemory(const Int21Call& call) {
  sim::DosModel& dos = m_.dos();
  if (call.ah == 0x49) {
    serveDosResult(dos.freeBlock(call.es));
    return;
  }
  // 48h and 4Ah; a failure gives in BX the most paragraphs to be had.
  sim::DosResult r =
      call.ah == 0x48 ? dos.allocateBlock(call.bx) : dos.resizeBlock(call.es, call.bx);
  serveDosResult(r);
  if (r.carry) cpu_.setReg16(UC_X86_REG_BX, static_cast<uint16_t>(r.value));
}

void DosBridge::raiseHandler(uint8_t vector, uint8_t ah, uint16_t di) {
  uint16_t segment = 0;
  uint16_t offset = 0;
  if (!m_.dos().programVector(vector, &segment, &offset)) {
    sim::DosModel::endProgram(vector == 0x23);
  }
  static_assert(sizeof kHandlerRegs / sizeof kHandlerRegs[0] == kSavedRegs, "saved registers");
  handler_.vector = vector;
  for (int i = 0; i < kSavedRegs; ++i) handler_.regs[i] = cpu_.reg(kHandlerRegs[i]);
  handler_.cs = cpu_.reg16(UC_X86_REG_CS);
  handler_.ip = cpu_.reg16(UC_X86_REG_IP);
  handler_.sp = cpu_.reg16(UC_X86_REG_SP);
  if (vector == 0x24) {
    // AH: what failed and what the handler may answer; AL: the drive (C:);
    // DI: the driver's error; BP:SI: the driver's header, in DOS.
    cpu_.setReg16(UC_X86_REG_AX, static_cast<uint16_t>(ah << 8 | 2));
    cpu_.setReg16(UC_X86_REG_DI, di);
    cpu_.setReg16(UC_X86_REG_BP, kDosSegment);
    cpu_.setReg16(UC_X86_REG_SI, 0x0010);
  }
  // The frame of an interrupt: flags, CS, IP, on the program's stack.
  uint32_t flags = cpu_.reg(UC_X86_REG_EFLAGS);
  uint16_t sp = cpu_.reg16(UC_X86_REG_SP);
  uint32_t stack = static_cast<uint32_t>(cpu_.reg16(UC_X86_REG_SS)) * 16;
  const uint16_t frame[3] = {0, kDosSegment, static_cast<uint16_t>(flags)};
  for (int i = 0; i < 3; ++i) {
    uint32_t at = stack + static_cast<uint16_t>(sp - 6 + 2 * i);
    if (at + 2 > kLowRamTop) {
      return cpu_.fault(sim::kExitForbiddenAccess,
                        "the stack at " + cpu_.where() + " leaves conventional memory");
    }
    std::memcpy(m_.conventional() + at, &frame[i], 2);
  }
  cpu_.setReg16(UC_X86_REG_SP, static_cast<uint16_t>(sp - 6));
  cpu_.setReg(UC_X86_REG_EFLAGS, flags & ~0x300u);  // IF and TF off
  cpu_.setReg(UC_X86_REG_CS, segment);
  cpu_.setReg(UC_X86_REG_EIP, offset);
}

void DosBridge::handlerReturned() {
  if (handler_.vector == 0) {
    return cpu_.fault(sim::kExitForbiddenAccess,
                      "the program reached DOS's code at " + cpu_.where());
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
    uint16_t now = cpu_.reg16(UC_X86_REG_SP);
    if (now == static_cast<uint16_t>(sp - 2)) {
      if ((cpu_.reg(UC_X86_REG_EFLAGS) & 1) != 0) sim::DosModel::endProgram(true);
      cpu_.setReg16(UC_X86_REG_SP, sp);
    } else if (now != sp) {
      return cpu_.fault(sim::kExitForbiddenAccess, "the int 23h handler returned with SP " +
                                                       Hex(now, 4) + ", not " + Hex(sp, 4));
    }
    cpu_.setReg(UC_X86_REG_CS, callerCs);
    cpu_.setReg(UC_X86_REG_EIP, restartIp);
    return;
  }
  // int 24h: DOS keeps the caller's registers, and acts on AL.
  auto action = static_cast<sim::CriticalAction>(cpu_.reg(UC_X86_REG_EAX) & 0xff);
  for (int i = 0; i < kSavedRegs; ++i) cpu_.setReg(kHandlerRegs[i], handler_.regs[i]);
  cpu_.setReg(UC_X86_REG_CS, callerCs);
  switch (action) {
    case sim::CriticalAction::kFail:
      serveDosResult(sim::DosModel::failedByCriticalError());
      cpu_.setReg(UC_X86_REG_EIP, callerIp);
      return;
    case sim::CriticalAction::kIgnore:
      ignoreCritical_ = true;
      [[fallthrough]];
    case sim::CriticalAction::kRetry:
      cpu_.setReg(UC_X86_REG_EIP, restartIp);
      return;
    default:
      sim::DosModel::endProgram(false);
  }
}

void DosBridge::serveInt10() {
  sim::TextScreen& screen = m_.screen();
  uint16_t ax = cpu_.reg16(UC_X86_REG_AX);
  uint8_t ah = static_cast<uint8_t>(ax >> 8);
  uint16_t dx = cpu_.reg16(UC_X86_REG_DX);
  switch (ah) {
    case 0x00:
      if ((ax & 0xff) != 0x03) break;
      screen.setMode3();
      return;
    case 0x02:
      screen.setCursor(static_cast<uint8_t>(dx >> 8), static_cast<uint8_t>(dx));
      return;
    case 0x03:
      cpu_.setReg16(UC_X86_REG_DX,
                    static_cast<uint16_t>((screen.cursorRow() << 8) | screen.cursorColumn()));
      cpu_.setReg16(UC_X86_REG_CX, 0x0607);  // the colour text cursor shape
      return;
    default:
      break;
  }
  cpu_.fault(sim::kExitForbiddenAccess,
             "int 10h with AX=" + Hex(ax, 4) + "h is not provided (at " + cpu_.where() + ")");
}

// The multiplex interrupt: only the XMS driver's functions. Without a
// driver nothing answers (AL stays 00h).
void DosBridge::serveInt2f() {
  const uint16_t ax = cpu_.reg16(UC_X86_REG_AX);
  if (ax == 0x4300) {
    if (m_.dos().xmsPresent()) cpu_.setReg8Low(UC_X86_REG_EAX, 0x80);
    return;
  }
  if (ax == 0x4310 && m_.dos().xmsPresent()) {
    cpu_.setReg(UC_X86_REG_ES, kDosSegment);
    cpu_.setReg16(UC_X86_REG_BX, kXmsEntry);
    return;
  }
  if ((ax >> 8) == 0x43) return;
  cpu_.fault(sim::kExitForbiddenAccess,
             "int 2Fh with AX=" + Hex(ax, 4) + "h is not provided (at " + cpu_.where() + ")");
}

// The XMS driver: AX = 1 for success, else 0 with the error in BL; then
// the far return of its entry point.
void DosBridge::serveXms() {
  const uint32_t stack = static_cast<uint32_t>(cpu_.reg16(UC_X86_REG_SS)) * 16;
  const uint16_t sp = cpu_.reg16(UC_X86_REG_SP);
  uint16_t frame[2];
  for (int i = 0; i < 2; ++i) {
    const uint32_t at = stack + static_cast<uint16_t>(sp + 2 * i);
    if (at + 2 > kLowRamTop) {
      return cpu_.fault(sim::kExitForbiddenAccess,
                        "the stack at " + cpu_.where() + " leaves conventional memory");
    }
    std::memcpy(&frame[i], m_.conventional() + at, 2);
  }
  cpu_.setReg16(UC_X86_REG_SP, static_cast<uint16_t>(sp + 4));
  cpu_.setReg(UC_X86_REG_CS, frame[1]);
  cpu_.setReg(UC_X86_REG_EIP, frame[0]);
  sim::DosModel& dos = m_.dos();
  const uint8_t ah = static_cast<uint8_t>(cpu_.reg16(UC_X86_REG_AX) >> 8);
  const uint16_t dx = cpu_.reg16(UC_X86_REG_DX);
  auto answer = [&](const sim::DosResult& r) {
    cpu_.setReg16(UC_X86_REG_AX, r.ok() ? 1 : 0);
    if (!r.ok()) cpu_.setReg8Low(UC_X86_REG_EBX, static_cast<uint8_t>(r.error));
    return r.ok();
  };
  switch (ah) {
    case 0x09: {
      sim::DosResult r = dos.xmsAllocate(dx);
      if (answer(r)) cpu_.setReg16(UC_X86_REG_DX, static_cast<uint16_t>(r.value));
      return;
    }
    case 0x0a:
      answer(dos.xmsFree(dx));
      return;
    case 0x0b: {
      // The move at DS:SI: length, source handle and offset, destination
      // handle and offset; handle 0 is conventional memory at segment:offset.
      const uint8_t* move =
          dosBuffer(cpu_.reg16(UC_X86_REG_DS), cpu_.reg16(UC_X86_REG_SI), 16, "XMS move");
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
      if (from == nullptr || cpu_.finished()) return;
      uint8_t* to = place(destHandle, destOffset);
      if (to == nullptr || cpu_.finished()) return;
      std::memmove(to, from, length);
      answer(sim::DosResult{});
      return;
    }
    default:
      answer(sim::DosModel::xmsFailure(sim::xmserr::kNotImplemented));
      return;
  }
}

}  // namespace promburn_dos
