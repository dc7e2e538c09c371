// DOS and the BIOS as the program calls them: int 21h, int 10h, int 2Fh and
// the XMS driver's entry point, served from the simulated PC's DOS model
// (sim/dos_model.h) and text screen, with the registers and carry flag as
// DOS and the BIOS leave them. DOS raises the program's own int 23h
// (Ctrl-C) and int 24h (a critical error) handlers during its int 21h
// calls, and finishes the call as DOS does when the handler returns.
//
// The bridge also lays out what DOS puts into memory for a .COM (the PSP,
// the image, DOS's code where the handlers return and the XMS entry lies)
// and the registers DOS starts a .COM with.
//
// A new DOS function: its case in serveInt21 (or in the serve function of
// its group) and, when DOS may raise a handler during it, in raisesHandler;
// its model goes into sim/dos_model.h, which the native build serves from
// too.
#ifndef PROMBURN_TOOLS_DOS_DOS_BRIDGE_H
#define PROMBURN_TOOLS_DOS_DOS_BRIDGE_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/dos/cpu.h"
#include "tools/dos/hostile.h"

namespace promburn_dos {

class DosBridge {
 public:
  DosBridge(Cpu& cpu, sim::Machine& machine, HostileDos& hostile)
      : cpu_(cpu), m_(machine), hostile_(hostile) {}

  // Puts the program com into the DOS model's program segment, behind the
  // PSP whose command tail DOS already wrote, and DOS's own code below it;
  // false when the program does not fit its segment.
  bool loadProgram(const std::vector<uint8_t>& com, uint16_t segment);
  // DOS's start state for a .COM in segment.
  void startRegisters(uint16_t segment);

  // The interrupt hook (UC_HOOK_INTR), with this object as its user data:
  // the program's software interrupts, and the CPU's exceptions, which end
  // the run.
  static void hookInterrupt(uc_engine*, uint32_t intno, void* self);

 private:
  // Conventional memory as DOS sees it: DS:DX buffers and names.
  uint8_t* dosBuffer(uint16_t segment, uint16_t offset, uint32_t count, const char* what);
  bool dosName(uint16_t segment, uint16_t offset, std::string* name);

  void interrupt(uint32_t intno);
  // An int 21h call: AH the function, and the registers DOS reads.
  struct Int21Call {
    uint8_t ah, al;
    uint16_t bx, cx, dx, ds, es;
  };
  void serveInt21();
  // Whether DOS raises the program's int 23h or int 24h handler before it
  // serves function ah (Ctrl-C before a console call, a critical error in
  // a read or write); the handler then runs first.
  bool raisesHandler(uint8_t ah);
  void serveConsole(const Int21Call& call);  // 02h, 08h, 09h
  void serveFile(const Int21Call& call);     // 3Ch to 42h, 56h, 5Bh
  void serveMemory(const Int21Call& call);   // 48h, 49h, 4Ah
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

  Cpu& cpu_;
  sim::Machine& m_;
  HostileDos& hostile_;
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
};

}  // namespace promburn_dos

#endif
