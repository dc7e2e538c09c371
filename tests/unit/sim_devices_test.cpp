// The small PC/AT devices of the simulated board: keyboard controller, CMOS,
// system control port, POST ports, the port bus.
#include <gtest/gtest.h>

#include "sim/cmos.h"
#include "sim/keyboard_controller.h"
#include "sim/machine.h"
#include "sim/port_bus.h"
#include "sim/post_ports.h"
#include "sim/system_control_port.h"

namespace sim {
namespace {

// Polls status bit 1 the way a program does; returns the number of polls.
int WaitInputEmpty(Machine& m, int limit = 1000) {
  int polls = 0;
  while ((m.portIn(0x64, 1) & 0x02) != 0 && polls < limit) ++polls;
  return polls;
}

TEST(SimKeyboardController, A20SequenceOpensTheGateAndBit20Reaches) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  EXPECT_FALSE(m.keyboard().a20Enabled());
  // With the gate off, 100000h aliases 0: in flat mode the byte at 0 shows.
  m.cpu().flat = true;
  m.memWrite8(0x000000, 0x11);
  EXPECT_EQ(m.memRead8(0x100000), 0x11);

  EXPECT_EQ(WaitInputEmpty(m), 0);
  m.portOut(0x64, 0xD1, 1);
  EXPECT_GT(WaitInputEmpty(m), 0);  // the controller takes a few microseconds
  m.portOut(0x60, 0xDF, 1);
  WaitInputEmpty(m);
  m.portOut(0x64, 0xFF, 1);
  WaitInputEmpty(m);
  EXPECT_TRUE(m.keyboard().a20Enabled());
  EXPECT_FALSE(m.resetRequested());
  EXPECT_EQ(m.keyboard().lostWrites(), 0u);
  EXPECT_EQ(m.memRead8(0x100000), 0xFF);  // nothing fitted above 1 MB
}

TEST(SimKeyboardController, InputBufferClearsAfterSimulatedTimeNotAfterReads) {
  Clock clock;
  KeyboardController kbc(clock, [] {});
  kbc.out(0x64, 0xD1, 1);
  // Reads alone do not empty it: the controller works in simulated time.
  for (int i = 0; i < 100; ++i) EXPECT_NE(kbc.in(0x64, 1) & 0x02, 0u);
  clock.advance(KeyboardController::kInputBusyNs - 1);
  EXPECT_NE(kbc.in(0x64, 1) & 0x02, 0u);
  clock.advance(1);
  EXPECT_EQ(kbc.in(0x64, 1) & 0x02, 0u);
}

TEST(SimKeyboardController, ByteWrittenWhileBufferFullIsLost) {
  Clock clock;
  KeyboardController kbc(clock, [] {});
  kbc.out(0x64, 0xD1, 1);
  kbc.out(0x60, 0xDF, 1);  // no wait: dropped
  clock.advance(KeyboardController::kInputBusyNs);
  EXPECT_FALSE(kbc.a20Enabled());
  EXPECT_EQ(kbc.lostWrites(), 1u);
}

TEST(SimKeyboardController, ResetLine) {
  struct Case {
    const char* what;
    uint8_t command;
    int dataByte;  // -1: none
    bool resets;
  } cases[] = {
      {"FEh pulses the reset line", 0xFE, -1, true},
      {"FFh pulses nothing", 0xFF, -1, false},
      {"FDh pulses bit 1 only", 0xFD, -1, false},
      {"FCh pulses bits 0 and 1", 0xFC, -1, true},
      {"output port with bit 0 low", 0xD1, 0xDE, true},
      {"output port with bit 0 high", 0xD1, 0xDF, false},
  };
  for (const Case& c : cases) {
    Clock clock;
    int resets = 0;
    KeyboardController kbc(clock, [&] { ++resets; });
    kbc.out(0x64, c.command, 1);
    if (c.dataByte >= 0) {
      clock.advance(KeyboardController::kInputBusyNs);
      kbc.out(0x60, static_cast<uint32_t>(c.dataByte), 1);
    }
    EXPECT_EQ(resets, c.resets ? 1 : 0) << c.what;
  }
}

TEST(SimKeyboardController, StuckInputBufferNeverEmpties) {
  BoardProfile p = ParseBoardProfile(
      R"({"flash": {"model": "rom", "size": 65536},
          "keyboardController": {"faults": {"inputBufferStuck": true}}})",
      "stuck");
  Machine m(p);
  EXPECT_EQ(WaitInputEmpty(m, 10000), 10000);
  EXPECT_GE(m.clock().now(), 10000u * kIsaIoCycleNs);
}

TEST(SimKeyboardController, ResetThroughMachineTracesAndRebootReshadows) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  m.trace().setCapture(true);
  m.flash()->cells()[m.flash()->cells().size() - 0x10000 + 0xF479] = '4';
  EXPECT_EQ(m.memRead8(0xFF479), '3');  // the running BIOS is the one booted
  m.portOut(0x64, 0xFE, 1);
  EXPECT_TRUE(m.resetRequested());
  ASSERT_GE(m.trace().lines().size(), 2u);
  EXPECT_EQ(m.trace().lines()[m.trace().lines().size() - 2], "out8 0064 fe");
  EXPECT_EQ(m.trace().lines().back(), "reset");
  m.beginRun();  // the next program starts on a rebooted machine
  EXPECT_FALSE(m.resetRequested());
  EXPECT_EQ(m.memRead8(0xFF479), '4');
}

TEST(SimCmos, IndexPortCarriesTheNmiMaskAndBytesPersistOverReset) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  EXPECT_FALSE(m.cmos().nmiMasked());
  m.portOut(0x70, 0x8E, 1);
  EXPECT_TRUE(m.cmos().nmiMasked());
  EXPECT_EQ(m.cmos().index(), 0x0E);
  m.portOut(0x71, 0x40, 1);
  m.portOut(0x70, 0x2E, 1);  // bit 7 clear unmasks
  EXPECT_FALSE(m.cmos().nmiMasked());
  EXPECT_EQ(m.cmos().bytes()[0x0E], 0x40);
  m.portOut(0x70, 0x0E, 1);
  EXPECT_EQ(m.portIn(0x71, 1), 0x40u);
  m.boot();
  EXPECT_EQ(m.cmos().bytes()[0x0E], 0x40);
}

TEST(SimCmos, DefaultContentsCarryAValidChecksum) {
  auto b = Cmos::DefaultContents();
  EXPECT_EQ(b[0x2E] * 256 + b[0x2F], Cmos::Checksum(b));
  EXPECT_NE(Cmos::Checksum(b), 0);
}

TEST(SimSystemControlPort, RefreshToggleFollowsSimulatedTime) {
  Clock clock;
  SystemControlPort port(clock);
  // Level changes every 15.0857 us: 0 at 0, 1 from 15086 ns, 0 from 30172 ns.
  struct {
    uint64_t ns;
    bool level;
  } points[] = {{0, false},     {15085, false},  {15086, true}, {30171, true},
                {30172, false}, {150857, false}, {150856, true}};
  for (const auto& pt : points) {
    clock.reset();
    clock.advance(pt.ns);
    EXPECT_EQ((port.in(0x61, 1) & 0x10) != 0, pt.level) << pt.ns;
  }
  // Repeated reads without time passing never toggle it.
  clock.reset();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(port.in(0x61, 1) & 0x10, 0u);
}

TEST(SimSystemControlPort, PollingOnTheBusSeesAboutFifteenReadsPerLevel) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  uint8_t last = m.portIn(0x61, 1) & 0x10;
  int changes = 0, reads = 0;
  while (changes < 10) {
    uint8_t now = m.portIn(0x61, 1) & 0x10;
    ++reads;
    if (now != last) ++changes;
    last = now;
  }
  EXPECT_GE(reads, 140);
  EXPECT_LE(reads, 160);
}

TEST(SimSystemControlPort, EveryRunStartsAtTheSamePhaseOfTheToggle) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  auto levels = [&] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += (m.portIn(0x61, 1) & 0x10) ? '1' : '0';
    return s;
  };
  m.beginRun();
  std::string first = levels();
  for (uint64_t skew : {1u, 7777u, 15086u, 123456789u}) {
    m.clock().advance(skew);
    uint64_t before = m.clock().now();
    m.beginRun();
    EXPECT_GE(m.clock().now(), before + 1000000u);
    EXPECT_EQ(levels(), first) << skew;
  }
}

TEST(SimPortBus, UnclaimedPortsReadAllOnesOfTheWidthAndCostACycle) {
  Machine m(LoadBuiltinProfile("bare-rom"));
  uint64_t t0 = m.clock().now();
  EXPECT_EQ(m.portIn(0x0CFC, 1), 0xFFu);
  EXPECT_EQ(m.portIn(0x0CFE, 2), 0xFFFFu);
  EXPECT_EQ(m.portIn(0x0CF8, 4), 0xFFFFFFFFu);
  m.portOut(0x00E0, 0x55, 1);
  EXPECT_EQ(m.clock().now() - t0, 4 * kIsaIoCycleNs);
  EXPECT_EQ(m.postPorts().delayWrites(), 1u);
  m.portOut(0x0080, 0xDF, 1);
  EXPECT_EQ(m.postPorts().lastPostCode(), 0xDF);
}

}  // namespace
}  // namespace sim
