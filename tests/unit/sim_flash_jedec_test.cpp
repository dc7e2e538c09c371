// The JEDEC part model against the datasheet behaviour.
#include <gtest/gtest.h>

#include "sim/flash_jedec.h"
#include "tests/unit/sim_flash_test_bus.h"

namespace {

using Bus = sim_test::FlashBus<sim::JedecFlash>;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

// Which unlock pairs open autoselect, per command-address decode.
TEST(SimFlashJedec, UnlockPairsFollowTheComparedAddressBits) {
  struct Pair {
    uint32_t first, second;
  };
  const Pair pairs[] = {{0x5555, 0x2AAA}, {0x555, 0x2AA}, {0x555, 0xAAA}, {0xAAA, 0x555}};
  struct Case {
    const char* part;
    bool opens[4];  // in the order of pairs[]
  } cases[] = {
      {"am29f002t", {true, true, true, false}},     // A10-A0
      {"pm49fl004", {true, true, true, false}},     // PMC: A10-A0
      {"sst39sf020", {true, false, false, false}},  // A14-A0
      {"w49f002u", {true, false, false, false}},   {"gtk35lv040", {true, false, false, false}},
      {"id-d204", {false, false, false, true}},  // A11-A0, AAAh first
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) {
      Bus bus(c.part);
      bus.fill(0x00);
      bus.cmd(pairs[i].first, pairs[i].second, 0x90);
      EXPECT_EQ(bus.part->inAutoselect(), c.opens[i])
          << c.part << " pair " << std::hex << pairs[i].first << "/" << pairs[i].second;
      // A part that did not unlock went back to reading its array.
      if (!c.opens[i]) {
        EXPECT_EQ(bus.r(bus.base()), 0x00) << c.part;
      }
    }
  }
}

TEST(SimFlashJedec, AutoselectAnswersAtThePartsOwnOffsets) {
  struct Read {
    uint32_t offset;
    uint8_t value;
  };
  struct Case {
    const char* part;
    uint32_t first, second;
    std::vector<Read> reads;
  } cases[] = {
      // Manufacturer at even, device at odd offsets, repeated through the part.
      {"sst49lf004a",
       0x5555,
       0x2AAA,
       {{0, 0xBF}, {1, 0x60}, {0x100, 0xBF}, {0x12345, 0x60}, {0x7FFFE, 0xBF}}},
      // EON: continuation code at 0, its maker code at 100h.
      {"en29f002t", 0x555, 0xAAA, {{0, 0x7F}, {1, 0x92}, {0x100, 0x1C}, {0x101, 0x92}}},
      // Byte mode of a x16 part: 04h at 0, D2h at 2, high bytes 00h.
      {"id-d204", 0xAAA, 0x555, {{0, 0x04}, {1, 0x00}, {2, 0xD2}, {3, 0x00}, {0x10004, 0x04}}},
  };
  for (const Case& c : cases) {
    Bus bus(c.part);
    bus.cmd(c.first, c.second, 0x90);
    for (const Read& rd : c.reads) {
      EXPECT_EQ(bus.r(bus.base() + rd.offset), rd.value)
          << c.part << " offset " << std::hex << rd.offset;
    }
  }
}

TEST(SimFlashJedec, ResetAndStrayCyclesReturnToReadArray) {
  Bus bus("sst39sf020");
  bus.fill(0x5A);
  const uint32_t b = bus.base();

  bus.cmd(0x5555, 0x2AAA, 0x90);
  ASSERT_EQ(bus.r(b), 0xBF);
  bus.w(b + 0x1234, 0xF0);  // single-cycle reset at any address
  EXPECT_EQ(bus.r(b), 0x5A);

  bus.cmd(0x5555, 0x2AAA, 0x90);
  bus.cmd(0x5555, 0x2AAA, 0xF0);  // the three-cycle reset
  EXPECT_EQ(bus.r(b), 0x5A);

  // A sequence broken by a wrong second cycle programs nothing, and the
  // next cycles are not taken as the rest of a command.
  bus.w(b + 0x5555, 0xAA);
  bus.w(b + 0x2AAB, 0x55);
  bus.w(b + 0x5555, 0xA0);
  bus.w(b + 0x10, 0x00);
  EXPECT_EQ(bus.part->cells()[0x10], 0x5A);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(bus.part->programCommands(), 0u);
}

TEST(SimFlashJedec, ProgrammingOnlyClearsBits) {
  Bus bus("am29f040b");
  const uint32_t at = bus.base() + 0x4321;
  bus.cmd(0x555, 0x2AA, 0xA0);
  bus.w(at, 0xF0);
  ASSERT_GE(bus.waitToggle(at), 0);
  bus.cmd(0x555, 0x2AA, 0xA0);
  bus.w(at, 0x3C);
  ASSERT_GE(bus.waitToggle(at), 0);
  EXPECT_EQ(bus.r(at), 0x30);
  EXPECT_EQ(bus.part->programCommands(), 2u);
  EXPECT_EQ(bus.part->busyNs(), 2 * 7 * kUs);
}

TEST(SimFlashJedec, BusyPartTogglesAndIgnoresCommands) {
  Bus bus("sst39sf020");
  bus.fill(0xFF);
  const uint32_t at = bus.base() + 0x100;

  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(at, 0x12);  // bit 7 clear: DQ7 reads 1 while busy
  uint8_t a = bus.r(at), b = bus.r(at);
  EXPECT_NE(a & 0x40, b & 0x40);
  EXPECT_EQ(a & 0x80, 0x80);
  EXPECT_EQ(b & 0x80, 0x80);
  // A program issued while busy is ignored.
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(at + 1, 0x00);
  bus.clock.advance(14 * kUs);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(bus.r(at), 0x12);
  EXPECT_EQ(bus.r(at + 1), 0xFF);

  // Sector erase: DQ7 reads 0, busy for the 18 ms of the table.
  bus.cmd(0x5555, 0x2AAA, 0x80);
  bus.w(bus.base() + 0x5555, 0xAA);
  bus.w(bus.base() + 0x2AAA, 0x55);
  bus.w(at, 0x30);
  const uint64_t start = bus.clock.now();
  EXPECT_TRUE(bus.part->busy());
  a = bus.r(at);
  b = bus.r(at);
  EXPECT_EQ(a & 0x80, 0);
  EXPECT_NE(a & 0x40, b & 0x40);
  bus.clock.advance(18 * kMs - (bus.clock.now() - start) - 1);
  EXPECT_TRUE(bus.part->busy());
  bus.clock.advance(1);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(bus.r(at), 0xFF);
}

// Erase granularity: the bytes an erase command clears, per part and command.
TEST(SimFlashJedec, EraseClearsExactlyItsSectorOrBlock) {
  struct Case {
    const char* part;
    uint8_t command;  // 30h sector, 50h block, 10h chip
    uint32_t offset;  // where the command byte goes
    uint32_t start, length;
  } cases[] = {
      {"am29f002t", 0x30, 0x3D000, 0x3C000, 0x4000},   // 16K boot sector
      {"am29f002t", 0x30, 0x39FFF, 0x38000, 0x2000},   // 8K parameter sector
      {"am29f002t", 0x30, 0x31000, 0x30000, 0x8000},   // 32K sector
      {"am29f002t", 0x30, 0x10000, 0x10000, 0x10000},  // 64K sector
      {"w49f002u", 0x30, 0x20000, 0x20000, 0x18000},   // 96K sector
      {"w49f002u", 0x30, 0x1FFFF, 0x00000, 0x20000},   // 128K sector
      {"am29f040b", 0x30, 0x7F000, 0x70000, 0x10000},
      {"sst39sf020", 0x30, 0x1F123, 0x1F000, 0x1000},
      {"v29c51002t", 0x30, 0x00450, 0x00400, 0x200},
      {"imt29f004t", 0x30, 0x00450, 0x00400, 0x400},
      {"gtk35lv020", 0x30, 0x00FFF, 0x00800, 0x800},
      {"sst49lf020", 0x50, 0x05000, 0x04000, 0x4000},
      {"sst49lf040", 0x50, 0x25000, 0x20000, 0x10000},
      {"sst49lf040", 0x30, 0x25000, 0x25000, 0x1000},
      {"sst39sf020", 0x10, 0x05555, 0x00000, 0x40000},
  };
  for (const Case& c : cases) {
    Bus bus(c.part);
    bus.fill(0x00);
    const sim::FlashPartInfo& info = *bus.info;
    bus.cmd(info.firstAddress, info.secondAddress, 0x80);
    bus.w(bus.base() + info.firstAddress, 0xAA);
    bus.w(bus.base() + info.secondAddress, 0x55);
    bus.w(bus.base() + c.offset, c.command);
    ASSERT_GE(bus.waitToggle(bus.base() + c.offset, 20000000), 0) << c.part;
    const auto& cells = bus.part->cells();
    uint32_t first = cells.size(), count = 0;
    for (uint32_t i = 0; i < cells.size(); ++i) {
      if (cells[i] == 0xFF) {
        if (first == cells.size()) first = i;
        ++count;
      }
    }
    EXPECT_EQ(first, c.start) << c.part << " " << std::hex << unsigned(c.command) << " at "
                              << c.offset;
    EXPECT_EQ(count, c.length) << c.part << " " << std::hex << unsigned(c.command) << " at "
                               << c.offset;
    EXPECT_EQ(bus.part->eraseCommands(), 1u);
  }
}

TEST(SimFlashJedec, BlockEraseOnlyOnPartsWithBlocks) {
  // An AMD part has no 50h: the command leaves the array as it was.
  Bus bus("am29f040b");
  bus.fill(0x00);
  bus.cmd(0x555, 0x2AA, 0x80);
  bus.w(bus.base() + 0x555, 0xAA);
  bus.w(bus.base() + 0x2AA, 0x55);
  bus.w(bus.base() + 0x10000, 0x50);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(bus.part->cells()[0x10000], 0x00);
}

TEST(SimFlashJedec, BlockLocksAtPowerUpGuardEraseAndProgram) {
  Bus bus("sst49lf004a");
  bus.fill(0x00);
  const uint32_t regs = 0xFFB80002;
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bus.r(regs + k * 0x10000), 0x01) << k;
  // Only offset 2 of each block is a register.
  EXPECT_EQ(bus.r(regs + 1), 0xFF);

  auto eraseSector = [&](uint32_t offset) {
    bus.cmd(0x5555, 0x2AAA, 0x80);
    bus.w(bus.base() + 0x5555, 0xAA);
    bus.w(bus.base() + 0x2AAA, 0x55);
    bus.w(bus.base() + offset, 0x30);
    bus.waitToggle(bus.base() + offset);
  };
  eraseSector(0x10000);
  EXPECT_EQ(bus.part->cells()[0x10000], 0x00);  // locked: nothing happened

  bus.w(regs + 0x10000, 0x00);  // open block 1
  EXPECT_EQ(bus.r(regs + 0x10000), 0x00);
  eraseSector(0x10000);
  eraseSector(0x20000);  // block 2 is still locked
  EXPECT_EQ(bus.part->cells()[0x10000], 0xFF);
  EXPECT_EQ(bus.part->cells()[0x20000], 0x00);

  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(bus.base() + 0x30000, 0x00);  // program in a locked block
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(bus.base() + 0x10005, 0x42);
  bus.waitToggle(bus.base() + 0x10005);
  EXPECT_EQ(bus.part->cells()[0x10005], 0x42);

  // A chip erase clears only the blocks that are open.
  bus.fill(0x00);
  bus.cmd(0x5555, 0x2AAA, 0x80);
  bus.cmd(0x5555, 0x2AAA, 0x10);
  ASSERT_GE(bus.waitToggle(bus.base()), 0);
  EXPECT_EQ(bus.part->cells()[0x0FFFF], 0x00);
  EXPECT_EQ(bus.part->cells()[0x10000], 0xFF);
  EXPECT_EQ(bus.part->cells()[0x1FFFF], 0xFF);
  EXPECT_EQ(bus.part->cells()[0x20000], 0x00);

  // Lock-down keeps the register until reset; reset locks every block again.
  bus.w(regs + 0x40000, 0x03);
  bus.w(regs + 0x40000, 0x00);
  EXPECT_EQ(bus.r(regs + 0x40000), 0x03);
  bus.part->reset();
  EXPECT_EQ(bus.r(regs + 0x10000), 0x01);
  EXPECT_EQ(bus.r(regs + 0x40000), 0x01);
}

TEST(SimFlashJedec, LockRegisterPlacementPerPart) {
  // 16 KB lock blocks on the 49LF002A: registers at FFBC0002h + k x 4000h.
  Bus small("sst49lf002a");
  EXPECT_EQ(small.r(0xFFBC4002), 0x01);
  small.w(0xFFBC4002, 0x00);
  EXPECT_EQ(small.r(0xFFBC4002), 0x00);
  EXPECT_EQ(small.r(0xFFBC8002), 0x01);
  // A part without locks has no register space: the address aliases into
  // the array.
  Bus plain("sst49lf040");
  plain.fill(0x77);
  EXPECT_EQ(plain.r(0xFFB80002), 0x77);
}

TEST(SimFlashJedec, AliasedBelowItsSize) {
  Bus bus("sst39sf020");  // 256 KB at FFFC0000h
  bus.part->cells()[0x1234] = 0x99;
  EXPECT_EQ(bus.r(0xFFFC1234), 0x99);
  EXPECT_EQ(bus.r(0xFFF81234), 0x99);
  EXPECT_EQ(bus.r(0xFF001234), 0x99);
  // Commands reach it at an alias too: a 512 KB size code base works.
  const uint32_t alias = 0xFFF80000;
  bus.w(alias + 0x5555, 0xAA);
  bus.w(alias + 0x2AAA, 0x55);
  bus.w(alias + 0x5555, 0x90);
  EXPECT_EQ(bus.r(alias), 0xBF);
  EXPECT_EQ(bus.r(alias + 1), 0xB6);
}

TEST(SimFlashJedec, FaultsFromTheProfile) {
  auto programByte = [](Bus& bus, uint32_t offset, uint8_t value) {
    bus.cmd(0x5555, 0x2AAA, 0xA0);
    bus.w(bus.base() + offset, value);
    return bus.waitToggle(bus.base() + offset, 1000);
  };
  auto eraseSector = [](Bus& bus, uint32_t offset) {
    bus.cmd(0x5555, 0x2AAA, 0x80);
    bus.w(bus.base() + 0x5555, 0xAA);
    bus.w(bus.base() + 0x2AAA, 0x55);
    bus.w(bus.base() + offset, 0x30);
    return bus.waitToggle(bus.base() + offset, 100000);
  };
  {
    sim::FlashFaults f;
    f.eraseHangs = true;
    Bus bus("sst39sf020", f);
    bus.fill(0x00);
    EXPECT_EQ(eraseSector(bus, 0x1000), -1);
    EXPECT_EQ(bus.part->cells()[0x1000], 0x00);
  }
  {
    sim::FlashFaults f;
    f.toggleStuck = true;
    Bus bus("sst39sf020", f);
    EXPECT_EQ(programByte(bus, 0x10, 0x00), -1);
    bus.clock.advance(10 * 1000 * kMs);
    EXPECT_EQ(bus.waitToggle(bus.base() + 0x10, 10), -1);
  }
  {
    sim::FlashFaults f;
    f.stuckByte = 0x20;
    Bus bus("sst39sf020", f);
    EXPECT_GE(programByte(bus, 0x20, 0x00), 0);
    EXPECT_GE(programByte(bus, 0x21, 0x00), 0);
    EXPECT_EQ(bus.r(bus.base() + 0x20), 0xFF);
    EXPECT_EQ(bus.r(bus.base() + 0x21), 0x00);
  }
  {
    sim::FlashFaults f;
    f.lockStuck = true;
    Bus bus("sst49lf004a", f);
    bus.w(0xFFB80002, 0x00);
    EXPECT_EQ(bus.r(0xFFB80002), 0x01);
  }
}

// The machine's untraced path asks busyPollRead before read(): whatever it
// answers, or leaves to read(), must be what read() alone would return, on
// the array and in the lock register space, while busy and after.
TEST(SimFlashJedec, BusyPollReadAnswersAsReadWould) {
  // The LPC part has lock registers below its array (block 0's at
  // FFB80002h, open it first); on the other part that address is an alias
  // of the array.
  const struct {
    const char* name;
    bool registers;
  } cases[] = {{"sst49lf004a", true}, {"sst39sf020", false}};
  const uint32_t lockRegister = 0xFFB80002;
  for (const auto& c : cases) {
    Bus plain(c.name);
    Bus polled(c.name);
    for (Bus* b : {&plain, &polled}) {
      b->fill(0xFF);
      if (c.registers) b->w(lockRegister, 0x00);
      b->cmd(0x5555, 0x2AAA, 0xA0);
      b->w(b->base() + 0x10, 0x12);
    }
    unsigned answeredInline = 0;
    for (int i = 0; i < 200; ++i) {
      const uint32_t at = i % 5 == 4 ? lockRegister : polled.base() + 0x10;
      const uint8_t expected = plain.r(at);
      polled.clock.advance(sim::kLpcMemCycleNs);
      uint8_t value = 0;
      if (polled.part->busyPollRead(at, polled.clock.now(), value)) {
        ++answeredInline;
        EXPECT_FALSE(c.registers && at == lockRegister) << c.name << ": a register read";
      } else {
        value = polled.part->read(at);
      }
      EXPECT_EQ(value, expected) << c.name << " read " << i;
    }
    // The byte program (14 or 20 us) ends within the 200 reads.
    EXPECT_GT(answeredInline, 0u) << c.name;
    EXPECT_EQ(plain.r(plain.base() + 0x10), 0x12) << c.name;
  }
}

}  // namespace
