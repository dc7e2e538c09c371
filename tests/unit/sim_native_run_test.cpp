// The program run natively on the simulated PC: start-up state, console
// capture, the ends of a run, board profiles and state files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "base/dos_services.h"
#include "base/run_state.h"
#include "platform/sim/native_run.h"
#include "platform/sim/program_data.h"
#include "sim/bios_image.h"
#include "sim/blank_block_counter.h"
#include "sim/board_profile.h"
#include "sim/cmos.h"
#include "sim/machine.h"
#include "sim/text_screen.h"
#include "tests/common/temp_dir.h"
#include "tests/unit/run_test_support.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

TEST(SimNativeRun, UsageRunPrintsToConsoleAndScreenAndExitsWithOne) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.dos().setTail("");
  RunResult r = RunNative(m);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error, "");
  const std::string& out = m.dos().console();
  EXPECT_EQ(out, runtest::Usage());
  // The console bytes were teletyped onto the screen (where a row shows no
  // trailing blanks).
  const std::string& line = runtest::Text("usageLine");
  // Cuts the line after its last non-blank character, since the screen's rows lose trailing blanks
  // and the full text would not be found.
  EXPECT_NE(m.screen().render().find(line.substr(0, line.find_last_not_of(' ') + 1)),
            std::string::npos);
}

TEST(SimNativeRun, RepeatedRunsStartFromTheSameState) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.dos().addFile("BIOS.ROM", std::vector<uint8_t>(0x80000, 0x11));
  m.dos().setTail(" BIOS.ROM");
  m.trace().setCapture(true);
  RunResult first = RunNative(m);
  std::string console1 = m.dos().console();
  std::vector<std::string> trace1 = m.trace().lines();
  // Cleared by hand so the second capture holds the lines of one run and can be compared whole.
  m.trace().clearLines();
  RunResult second = RunNative(m);
  EXPECT_EQ(first.status, second.status);
  EXPECT_EQ(console1, m.dos().console());
  EXPECT_EQ(trace1, m.trace().lines());
  EXPECT_NE(console1.find("BIOS.ROM"), std::string::npos);
  EXPECT_EQ(m.dos().openHandleCount(), 0u);  // the ROM file was closed
}

// A device that stops the run from inside a port cycle of the program.
class TrapDevice : public PortDevice {
 public:
  explicit TrapDevice(std::function<void()> action) : action_(std::move(action)) {}
  // CF8h is the PCI configuration address port, so the action fires when the program addresses
  // configuration space.
  bool claims(uint16_t port) const override { return port == 0xCF8; }
  uint32_t in(uint16_t, unsigned) override { return 0xFFFFFFFF; }
  void out(uint16_t, uint32_t, unsigned) override { action_(); }

 private:
  std::function<void()> action_;
};

TEST(SimNativeRun, FaultOrResetInsideAPortCycleEndsTheRunCleanly) {
  struct Case {
    const char* what;
    int status;
    const char* error;
  } cases[] = {{"machine fault", 7, "trapped"},
               {"reset line", 3, ""},
               {"other host exception", 2, "host error: boom"}};
  for (const Case& c : cases) {
    Machine m(LoadBuiltinProfile("bare-rom"));
    TrapDevice trap([&] {
      if (c.status == 3) {
        // FEh to port 64h pulses the reset line through the keyboard controller. The device itself
        // throws nothing; the run is to end with status 3 and an empty error.
        m.portOut(0x64, 0xFE, 1);
      } else if (c.status == 2) {
        throw std::runtime_error("boom");
      } else {
        // Status and message are to reach RunResult unchanged, unlike the runtime_error above,
        // which becomes status 2 with "host error: " in front.
        throw MachineFault{c.status, c.error};
      }
    });
    // The machine gets a bare pointer, so trap must stay alive through both runs below.
    m.ports().attach(&trap);
    m.dos().addFile("BIOS.ROM", std::vector<uint8_t>(0x80000, 0x11));
    m.dos().setTail(" BIOS.ROM");
    RunResult r = RunNative(m);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // The machine is usable for the next run.
    m.dos().setTail("");
    // The trap is still attached; status 1 shows that a run without arguments ends with the usage
    // text before it fires.
    EXPECT_EQ(RunNative(m).status, 1) << c.what;
  }
}

TEST(SimNativeRun, DirectFlashWithRestartEndsInResetAndTheNextBootRunsTheNewBios) {
  Machine m(LoadBuiltinProfile("piix4-sst39sf020"));
  size_t size = m.flash()->cells().size();
  std::vector<uint8_t> image = GenerateBiosImage(size, '2', '7', 99);
  m.dos().addFile("NEW.ROM", image);
  m.dos().setTail(" NEW.ROM /C /R");
  RunResult r = RunNative(m);
  EXPECT_EQ(r.status, 3) << m.dos().console();
  EXPECT_TRUE(m.resetRequested());
  EXPECT_EQ(m.flash()->cells(), image);
  EXPECT_EQ(m.cmos().bytes()[0x0E], 0x40);
  // Reads the shadow copy in low memory, which a boot fills from flash, so the '7' now in flash is
  // not seen until the next run boots.
  EXPECT_EQ(m.memRead8(0xFF409), '0');  // still the BIOS booted before the flash
  m.dos().setTail("");
  RunNative(m);
  EXPECT_EQ(m.memRead8(0xFF409), '7');
  EXPECT_FALSE(m.cmos().nmiMasked());
}

// Searches by name. An unknown name is a test failure as well as 0, so a misspelt counter cannot
// pass where 0 is expected.
uint64_t Counter(const Machine& m, const std::string& name) {
  for (const auto& [n, v] : m.counters())
    if (n == name) return v;
  ADD_FAILURE() << "no counter " << name;
  return 0;
}

TEST(SimNativeRun, BlankBlocksSkippedCountsTheErasePassOnly) {
  // The 512 KB part erases 64 KB blocks: the first 4 KB block of each is
  // erased, which leaves the fifteen above it blank, and the pass passes
  // over them. A save reads blank flash too, but has no erase pass.
  Machine m(LoadBuiltinProfile("default"));
  m.dos().addFile("NEW.ROM", GenerateBiosImage(0x80000, '3', '0', 5));
  m.dos().setTail(" NEW.ROM");
  ASSERT_EQ(RunNative(m).status, 0) << m.dos().console();
  EXPECT_EQ(m.flash()->eraseCommands(), 8u);
  // 512 KB holds 128 blocks of 4 KB in 8 erase blocks: 8 get an erase command and the other 120
  // are passed over.
  EXPECT_EQ(Counter(m, "blank blocks skipped"), 8u * 15u);
  m.dos().setTail(" SAVE.ROM /S");
  ASSERT_EQ(RunNative(m).status, 1);
  EXPECT_EQ(m.flash()->eraseCommands(), 0u);  // counters are the run's own
  EXPECT_EQ(Counter(m, "blank blocks skipped"), 0u);
}

// A part for the counter alone: only its program count matters.
struct CountedPart : FlashPart {
  uint64_t programs = 0;
  std::vector<uint8_t> noCells;
  uint8_t read(uint32_t) override { return 0xFF; }
  void write(uint32_t, uint8_t) override {}
  std::vector<uint8_t>& cells() override { return noCells; }
  void reset() override {}
  uint64_t programCommands() const override { return programs; }
};

TEST(SimBlankBlockCounter, WholeBlocksReadInOrderAllBlankBeforeTheFirstProgram) {
  constexpr uint32_t kBase = 0xFFF80000u;
  // Reads [first, last] of the window at kBase, FFh except at notBlank.
  auto reads = [](BlankBlockCounter& c, uint32_t first, uint32_t last,
                  uint32_t notBlank = 0xFFFFFFFF) {
    // flashRead stands before && so that every byte reaches the counter even after it has returned
    // false; the other order would stop the calls. The result is true only if every call returned
    // true.
    bool watching = true;
    for (uint32_t a = first; a <= last; ++a)
      watching = c.flashRead(kBase + a, a == notBlank ? 0x00 : 0xFF) && watching;
    return watching;
  };
  // A block counts when its 4096 bytes are read in order and all are FFh. Reading 1 to 1FFFh
  // therefore gives 1: the first block lacks its byte 0, the second is whole.
  struct Case {
    const char* what;
    std::function<bool(BlankBlockCounter&, CountedPart&)> run;  // whether it still watches
    uint64_t blocks;
  } cases[] = {
      {"one block", [&](auto& c, auto&) { return reads(c, 0, 0xFFF); }, 1},
      {"two blocks in a row", [&](auto& c, auto&) { return reads(c, 0, 0x1FFF); }, 2},
      {"a byte that is not FFh", [&](auto& c, auto&) { return reads(c, 0, 0xFFF, 0x800); }, 0},
      {"a block entered after its first byte", [&](auto& c, auto&) { return reads(c, 1, 0x1FFF); },
       1},
      {"a byte read again on the way",
       [&](auto& c, auto&) {
         // The second pass starts at 7FFh, already read here, which breaks the order and costs the
         // block.
         reads(c, 0, 0x7FF);
         return reads(c, 0x7FF, 0xFFF);
       },
       0},
      {"reads after the part was programmed",
       [&](auto& c, auto& part) {
         // Raised after reset(), so the counter has to notice the new program count during the
         // reads.
         part.programs = 1;
         return reads(c, 0, 0xFFF);
       },
       0},
  };
  for (const Case& c : cases) {
    CountedPart part;
    BlankBlockCounter counter(part);
    counter.reset();
    const bool watching = c.run(counter, part);
    // A non-blank byte or a break in order loses a block but keeps the counter watching; of these
    // cases only the programmed part ends it. part.programs is tested after the run because the
    // case itself sets it.
    EXPECT_EQ(watching, part.programs == 0) << c.what;
    EXPECT_EQ(counter.blocks(), c.blocks) << c.what;
  }
}

TEST(SimNativeRun, SmiHandlerSeesTheFrameAndTheProgramData) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.trace().setCapture(true);
  m.setProgramDataMapper([](uint16_t offset, size_t size) { return ProgramDataAt(offset, size); });
  uint16_t seenPort = 0, seenValue = 0;
  m.setSmiHandler([&](uint16_t port, uint16_t value, SmiRegisters& regs) {
    seenPort = port;
    seenValue = value;
    uint8_t* buf = m.programData(static_cast<uint16_t>(regs.esi), 4);
    // Inside a lambda ASSERT_NE returns from the handler only, and needs it to return void; the
    // checks after smi() still run.
    ASSERT_NE(buf, nullptr);
    buf[0] = 0x5A;
    regs.eax = 0;
    regs.ecx = 0x1234;
  });
  SmiRegisters regs;
  regs.eax = 0x288;
  regs.esi = dos::DataOffsetOf(&g_run.workArea[16]);
  regs.edx = 0xB2;
  m.smi(0xB2, 0x0288, regs);
  EXPECT_EQ(seenPort, 0xB2);
  EXPECT_EQ(seenValue, 0x0288);
  EXPECT_EQ(g_run.workArea[16], 0x5A);
  EXPECT_EQ(regs.ecx, 0x1234u);
  // The line shows six registers before the handler and three after it. ESI is filled in at run
  // time because the offset depends on the layout of g_run. The handler's write through buf adds
  // no line.
  char want[200];
  std::snprintf(want, sizeof want,
                "smi 00b2 eax=00000288 ebx=00000000 ecx=00000000 edx=000000b2 esi=%08x edi=00000000"
                " -> eax=00000000 ebx=00000000 ecx=00001234",
                static_cast<unsigned>(regs.esi));
  EXPECT_EQ(m.trace().lines(), std::vector<std::string>{want});
}

TEST(SimNativeRun, V86ProfileIsSeenWithoutTouchingAPort) {
  BoardProfile p = LoadBuiltinProfile("bare-rom");
  p.v86 = true;
  Machine m(p);
  m.beginRun();
  EXPECT_TRUE(m.cpu().v86);
}

TEST(SimNativeRun, HaltWithInterruptsOffAndNoResetIsAFault) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.beginRun();
  m.halt();  // interrupts on: a timer tick resumes it
  EXPECT_FALSE(m.cpu().halted);
  // With interrupts off no timer tick can end the halt, so it is fault 5 instead of an endless
  // wait.
  m.cpu().interruptsEnabled = false;
  try {
    m.halt();
    FAIL();
  } catch (const MachineFault& f) {
    EXPECT_EQ(f.status, 5);
  }
  // With the reset line pulsed first, the halt just ends the run.
  m.portOut(0x64, 0xFE, 1);
  // Interrupts are still off; the pending reset alone makes this halt return instead of throwing.
  EXPECT_NO_THROW(m.halt());
  EXPECT_TRUE(m.resetRequested());
}

// The budget counts port and flash cycles alike, whatever their order: the
// cycle after the last one allowed is the fault, and a budget lowered under
// the cycles already made stops the next access of any kind.
TEST(SimNativeRun, CycleBudgetIsExactOverPortAndFlashCycles) {
  struct Case {
    const char* what;
    int portsFirst;  // port cycles, then flash reads until the fault
    uint64_t budget;
  } cases[] = {{"flash reads only", 0, 10},
               {"ports, then flash", 3, 10},
               {"ports up to the budget", 10, 10}};
  for (const Case& c : cases) {
    Machine m(LoadBuiltinProfile("bare-rom"));
    m.setCycleBudget(c.budget);
    m.beginRun();
    m.cpu().flat = true;
    for (int i = 0; i < c.portsFirst; ++i) m.portIn(0x61, 1);
    // Declared outside the try so the count survives the throw. The throwing read skips ++reads,
    // so only completed reads count; 100 bounds the loop if no fault comes.
    uint64_t reads = 0;
    try {
      for (; reads < 100; ++reads) m.memRead8(0xFFFF0000u);
    } catch (const MachineFault& f) {
      EXPECT_EQ(f.status, 6) << c.what;
    }
    // With budget 10 and 3 port cycles, 7 reads succeed; with 10 port cycles, none.
    EXPECT_EQ(reads, c.budget - static_cast<uint64_t>(c.portsFirst)) << c.what;
    // The cycle that faults is counted too: 11 for a budget of 10.
    EXPECT_EQ(m.busCycles(), c.budget + 1) << c.what;
  }
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.beginRun();
  m.cpu().flat = true;
  // Five cycles are made before the budget drops to 4, so the next access is already over it.
  for (int i = 0; i < 5; ++i) m.memRead8(0xFFFF0000u);
  m.setCycleBudget(4);
  EXPECT_THROW(m.memRead8(0x00500), MachineFault) << "a low-memory read after the budget fell";
  // 0 switches the limit off rather than allowing no cycles.
  m.setCycleBudget(0);
  EXPECT_NO_THROW(m.memRead8(0xFFFF0000u)) << "no budget";
}

TEST(SimNativeRun, CycleBudgetStopsARunThatHangs) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.setCycleBudget(100);
  m.beginRun();
  try {
    // The 101st read is over the budget; FAIL is reached only if all 1000 go through.
    for (int i = 0; i < 1000; ++i) m.portIn(0x64, 1);
    FAIL();
  } catch (const MachineFault& f) {
    EXPECT_EQ(f.status, 6);
  }
}

TEST(SimNativeRun, DataOffsetsMapBackToTheRunState) {
  uint16_t off = dos::DataOffsetOf(&g_run.workArea[0x2000]);
  EXPECT_EQ(ProgramDataAt(off), &g_run.workArea[0x2000]);
  // The size argument asks for the whole range to lie inside the run state, not just its first
  // byte.
  EXPECT_EQ(ProgramDataAt(off, 0x2000), &g_run.workArea[0x2000]);
  EXPECT_EQ(dos::DataOffsetOf(&g_run), kRunStateOffset);
  EXPECT_EQ(ProgramDataAt(kRunStateOffset - 1), nullptr);
  // The last byte itself is inside, but two bytes from there run one past the end.
  EXPECT_EQ(ProgramDataAt(static_cast<uint16_t>(kRunStateOffset + sizeof(RunState) - 1), 2),
            nullptr);
}

TEST(SimBoardProfile, BadProfilesNameTheProblem) {
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"[1]", "must be an object"},
      {"{", "not valid JSON"},
      {R"({"descripton": "typo"})", "unknown key \"descripton\""},
      {R"({"cpu": {"v86": 1}})", "cpu.v86"},
      {R"({"cpu": {"vm86": true}})", "unknown key \"vm86\""},
      {R"({"bios": {"sizeCode": "33"}})", "bios.sizeCode"},
      {R"({"bios": {"typeByte": 300}})", "bios.typeByte"},
      // A number where the BIOS holds a character: 3 would be byte 03h.
      {R"({"bios": {"sizeCode": 3}})", "bios.sizeCode: a character in quotes"},
      {R"({"bios": {"typeByte": 8}})", "bios.typeByte: a character in quotes"},
      {R"({"flash": {"part": "sst49lf004a", "contents": {"image": {"tag": {"release": 105}}}}})",
       "tag.release: must be a string"},
      {R"({"flash": {"part": "nosuch"}})", "unknown part \"nosuch\" (known: "},
      {R"({"dos": {"faults": {"diskFull": 5}}})", "unknown key \"diskFull\""},
      {R"({"dos": {"faults": {"readFailAt": -1}}})", "dos.faults.readFailAt"},
      {R"({"flash": {"model": "rom", "size": 100000}})", "flash.size"},
      {R"({"flash": {"model": "rom", "size": 65536, "contents": "zeros"}})", "flash.contents"},
      {R"({"flash": {"model": "rom", "size": 65536, "extra": 1}})", "unknown key \"extra\""},
      {R"({"flash": {"model": "eprom", "size": 65536}})", "flash.model"},
      {R"({"bios": {"sizeCode": 1e400}})", "number overflow"},
      {R"({"flash": {"part": "sst39sf020", "dataProtection": false}})", "not a page-write part"},
      {R"({"flash": {"part": "w29c040", "dataProtection": 0}})", "flash.dataProtection"},
      {R"({"systemControlPort": {"faults": {"stuck": true}}})", "unknown key \"stuck\""},
  };
  for (const Case& c : cases) {
    try {
      ParseBoardProfile(c.json, "test.json");
      ADD_FAILURE() << c.json;
    } catch (const ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.json << " -> " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("test.json: ", 0), 0u) << e.what();
    }
  }
}

TEST(SimBoardProfile, ValuesAndBuiltins) {
  BoardProfile p = ParseBoardProfile(
      R"({"bios": {"sizeCode": "0x32", "typeByte": "T"},
          "dos": {"faults": {"readFailAt": 3, "diskFullAfter": "8000h", "allocFails": true}},
          "flash": {"model": "rom", "size": "0x10000", "contents": "blank"}})",
      "values");
  // "0x32" is the character code of '2', while "T" below is taken as the character itself; "8000h"
  // shows the other hex form.
  EXPECT_EQ(p.sizeCode, '2');
  EXPECT_EQ(p.typeByte, 'T');
  EXPECT_EQ(p.dosFaults.readFailAt, 3u);
  EXPECT_EQ(p.dosFaults.diskFullAfter, 0x8000);
  EXPECT_TRUE(p.dosFaults.allocFails);
  Machine m(p);
  EXPECT_EQ(m.flash()->cells(), std::vector<uint8_t>(0x10000, 0xFF));
  // FF479h is offset F479h of the BIOS segment, already shadowed from the blank flash although no
  // run has begun.
  EXPECT_EQ(m.memRead8(0xFF479), 0xFF);

  bool sawDefault = false;
  for (const BuiltinProfileInfo& info : ListBuiltinProfiles()) {
    if (info.name == "default") sawDefault = true;
    EXPECT_FALSE(info.description.empty()) << info.name;
  }
  EXPECT_TRUE(sawDefault);
  EXPECT_THROW(LoadBuiltinProfile("no-such-board"), ProfileError);
  EXPECT_THROW(LoadBoardProfile("no/such/file.json"), ProfileError);
  BoardProfile d = LoadBuiltinProfile("bare-rom");
  EXPECT_TRUE(d.chipset.is_null());
  EXPECT_TRUE(d.firmware.is_null());
  EXPECT_FALSE(d.v86);
}

TEST(SimMachineState, FlashAndCmosSurviveInTheStateFolder) {
  testdir::TempDir root("promburn-state-");
  ASSERT_FALSE(root.path().empty());
  const fs::path dir = root.path() / "state";  // made by the first save
  std::string error;
  {
    // Each machine lives in its own scope, so the folder is the one thing that carries state to
    // the next.
    Machine m(LoadBuiltinProfile("bare-rom"));
    EXPECT_FALSE(Machine::hasState(dir.string()));
    // The top 64 KB of the 512 KB flash appears at F0000h, so cell 7F479h is read at FF479h.
    m.flash()->cells()[0x7F479] = '9';
    m.cmos().bytes()[0x0E] = 0x40;
    ASSERT_TRUE(m.saveState(dir.string(), &error)) << error;
  }
  {
    Machine m(LoadBuiltinProfile("bare-rom"));
    EXPECT_TRUE(Machine::hasState(dir.string()));
    ASSERT_TRUE(m.loadState(dir.string(), &error)) << error;
    EXPECT_EQ(m.flash()->cells()[0x7F479], '9');
    EXPECT_EQ(m.memRead8(0xFF479), '9');  // loading boots from the loaded flash
    EXPECT_EQ(m.cmos().bytes()[0x0E], 0x40);
  }
  {
    // A 64 KB part cannot take the saved 512 KB; the error names the saved size, 524288 bytes.
    BoardProfile small =
        ParseBoardProfile(R"({"flash": {"model": "rom", "size": 65536}})", "small");
    Machine m(small);
    EXPECT_FALSE(m.loadState(dir.string(), &error));
    EXPECT_NE(error.find("524288"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace sim
