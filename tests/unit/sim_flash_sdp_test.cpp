// The sector-protected part model against the datasheet behaviour.
#include <gtest/gtest.h>

#include <vector>

#include "sim/flash_sdp.h"
#include "tests/unit/sim_flash_test_bus.h"

namespace {

using Bus = sim_test::FlashBus<sim::SectorProtectedFlash>;
// The simulated clock counts nanoseconds, so 2 * kMs is 2,000,000 ticks.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

const std::vector<uint32_t> kUnprotect = {0xFFFF1823, 0xFFFF1820, 0xFFFF1822, 0xFFFF0418,
                                          0xFFFF041B, 0xFFFF0419, 0xFFFF041A};
// The first six reads are the same as in kUnprotect; only the seventh, 040A instead of 041A,
// selects protection.
const std::vector<uint32_t> kProtect = {0xFFFF1823, 0xFFFF1820, 0xFFFF1822, 0xFFFF0418,
                                        0xFFFF041B, 0xFFFF0419, 0xFFFF040A};

void Reads(Bus& bus, const std::vector<uint32_t>& addresses) {
  for (uint32_t a : addresses) bus.r(a);
}

// Judges by the cell array, not by a bus read. The new value only clears bits, so no erase is
// needed: FFh becomes 0Fh. A byte whose high nibble is already 0 gives false even when the program
// is accepted, so use each offset for one successful call.
bool ProgramTakes(Bus& bus, uint32_t offset) {
  uint8_t before = bus.part->cells()[offset];
  bus.w(bus.base() + offset, 0x10);
  bus.w(bus.base() + offset, static_cast<uint8_t>(before & 0x0F));
  bus.waitToggle(bus.base() + offset);
  return bus.part->cells()[offset] != before;
}

TEST(SimFlashSdp, ProtectedAtPowerUpAndSwitchedByTheExactSequences) {
  Bus bus("sst28sf040a");
  EXPECT_TRUE(bus.part->isProtected());
  EXPECT_FALSE(ProgramTakes(bus, 0x100));
  Reads(bus, kUnprotect);
  EXPECT_FALSE(bus.part->isProtected());
  EXPECT_TRUE(ProgramTakes(bus, 0x100));
  Reads(bus, kProtect);
  EXPECT_TRUE(bus.part->isProtected());
  // A fresh offset, because 100h now has a clear high nibble and would give false with protection
  // off too.
  EXPECT_FALSE(ProgramTakes(bus, 0x101));
  // A reset turns protection back on.
  Reads(bus, kUnprotect);
  bus.part->reset();
  EXPECT_TRUE(bus.part->isProtected());
}

TEST(SimFlashSdp, BrokenSequencesChangeNothing) {
  struct Case {
    const char* what;
    std::vector<uint32_t> reads;
    bool writeInside;
  };
  std::vector<uint32_t> extra = kUnprotect;
  extra.insert(extra.begin() + 3, 0xFFFF0000);
  std::vector<uint32_t> swapped = kUnprotect;
  std::swap(swapped[1], swapped[2]);
  std::vector<uint32_t> shortOne(kUnprotect.begin(), kUnprotect.end() - 1);
  std::vector<uint32_t> wrongLast = kUnprotect;
  wrongLast[6] = 0xFFFF041C;
  const Case cases[] = {
      {"an extra read", extra, false},      {"two reads swapped", swapped, false},
      {"six reads", shortOne, false},       {"a wrong last read", wrongLast, false},
      {"a write inside", kUnprotect, true},
  };
  for (const Case& c : cases) {
    Bus bus("sst28sf040a");
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // The write falls between the fourth and fifth reads of an otherwise correct sequence.
      if (c.writeInside && i == 4) bus.w(bus.base(), 0xFF);
      bus.r(c.reads[i]);
    }
    EXPECT_TRUE(bus.part->isProtected()) << c.what;
  }
  // A false start followed by the whole sequence still counts, and the part
  // sees only its low address lines, so any alias works.
  Bus bus("sst28sf040a");
  bus.r(0xFFFF1823);
  bus.r(0xFFFF1820);
  // FFFF1823h becomes FFF81823h: bits 16 to 18 change, the low 16 stay. The first of these reads
  // must also restart a match left two reads in.
  for (uint32_t a : kUnprotect) bus.r(a - 0x00070000);
  EXPECT_FALSE(bus.part->isProtected());
}

TEST(SimFlashSdp, SectorEraseProgramIdAndBusyTimes) {
  Bus bus("sst28sf040a");
  // Zeros make the ID bytes and erased FFh cells stand out from array data.
  bus.fill(0x00);
  const uint32_t b = bus.base();
  bus.w(b, 0x90);
  EXPECT_EQ(bus.r(b), 0xBF);
  EXPECT_EQ(bus.r(b + 1), 0x04);
  bus.w(b, 0xFF);
  EXPECT_EQ(bus.r(b), 0x00);

  Reads(bus, kUnprotect);
  bus.w(b + 0x1234, 0x20);
  bus.w(b + 0x1234, 0xD0);
  const uint64_t start = bus.clock.now();
  uint8_t x = bus.r(b + 0x1234), y = bus.r(b + 0x1234);
  EXPECT_NE(x & 0x40, y & 0x40);
  // The two reads above cost clock time, so it is taken off; the clock lands 1 ns before start + 2
  // ms.
  bus.clock.advance(2 * kMs - (bus.clock.now() - start) - 1);
  EXPECT_TRUE(bus.part->busy());
  bus.clock.advance(1);
  EXPECT_FALSE(bus.part->busy());
  const auto& cells = bus.part->cells();
  EXPECT_EQ(cells[0x11FF], 0x00);
  EXPECT_EQ(cells[0x1200], 0xFF);
  EXPECT_EQ(cells[0x12FF], 0xFF);
  EXPECT_EQ(cells[0x1300], 0x00);

  // The confirm must go to the same sector.
  bus.w(b + 0x2000, 0x20);
  // 2000h and 2100h lie in neighbouring 256-byte sectors.
  bus.w(b + 0x2100, 0xD0);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(cells[0x2100], 0x00);

  bus.w(b + 0x1250, 0x10);
  bus.w(b + 0x1250, 0x5A);
  EXPECT_TRUE(bus.part->busy());
  bus.clock.advance(35 * kUs);
  EXPECT_EQ(bus.r(b + 0x1250), 0x5A);
  EXPECT_EQ(bus.part->eraseCommands(), 1u);  // a confirm elsewhere is no command
  EXPECT_EQ(bus.part->programCommands(), 1u);
}

TEST(SimFlashSdp, ByteThatReadsBackWrong) {
  sim::FlashFaults f;
  // Offset 7FFFFh is bus address FFFFFFFFh. The cell holds 42h and only reads give 43h; bit 0
  // differs, so the DQ6 wait is not disturbed.
  f.readBackWrongAt = 0x7FFFF;
  Bus bus("sst28sf040a", f);
  Reads(bus, kUnprotect);
  bus.w(0xFFFFFFFF, 0x10);
  bus.w(0xFFFFFFFF, 0x42);
  ASSERT_GE(bus.waitToggle(0xFFFFFFFF), 0);
  EXPECT_EQ(bus.part->cells()[0x7FFFF], 0x42);
  EXPECT_EQ(bus.r(0xFFFFFFFF), 0x43);
}

}  // namespace
