// The page-write part model against the datasheet behaviour.
#include <gtest/gtest.h>

#include "sim/flash_page.h"
#include "tests/unit/sim_flash_test_bus.h"

namespace {

using Bus = sim_test::FlashBus<sim::PageWriteFlash>;
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

TEST(SimFlashPage, FullPageWriteThenDataProtection) {
  Bus bus("w29c040");
  bus.fill(0x00);
  EXPECT_TRUE(bus.part->dataProtection());  // as fitted on a board
  bus.part->setDataProtection(false);
  const uint32_t page = bus.base() + 0x300;
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  for (uint32_t i = 0; i < 256; ++i) bus.w(page + i, static_cast<uint8_t>(i | 0x80));
  // The write runs 5 ms with DQ6 toggling and DQ7 the complement of the data.
  uint8_t a = bus.r(page + 255), b = bus.r(page + 255);
  const uint64_t start = bus.clock.now() - sim::kLpcMemCycleNs;  // the first read started it
  EXPECT_NE(a & 0x40, b & 0x40);
  EXPECT_EQ(a & 0x80, 0x00);
  bus.clock.advance(5 * kMs - (bus.clock.now() - start) - 1);
  EXPECT_TRUE(bus.part->busy());
  bus.clock.advance(1);
  EXPECT_FALSE(bus.part->busy());
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(bus.r(page + i), (i | 0x80)) << i;
  EXPECT_EQ(bus.r(page - 1), 0x00);
  EXPECT_EQ(bus.r(page + 256), 0x00);
  EXPECT_TRUE(bus.part->dataProtection());
  EXPECT_EQ(bus.part->programCommands(), 1u);

  // Protected now: a plain write changes nothing, a prefixed one does.
  bus.w(page + 0x1000, 0x11);
  bus.clock.advance(1 * kMs);
  EXPECT_FALSE(bus.part->busy());
  EXPECT_EQ(bus.r(page + 0x1000), 0x00);
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(page + 0x1000, 0x11);
  bus.clock.advance(10 * kMs);
  EXPECT_EQ(bus.r(page + 0x1000), 0x11);
  EXPECT_EQ(bus.r(page + 0x1001), 0xFF);  // not loaded: erased with the page
}

TEST(SimFlashPage, InterruptedPageLoad) {
  Bus bus("w29c020");  // 128-byte pages
  bus.fill(0x00);
  const uint32_t page = bus.base() + 0x1000;
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  for (uint32_t i = 0; i < 10; ++i) bus.w(page + i, 0x5A);
  // A pause longer than the load window: the part writes what it has.
  bus.clock.advance(sim::PageWriteFlash::kLoadWindowNs);
  for (uint32_t i = 10; i < 128; ++i) bus.w(page + i, 0x5A);  // lost: busy
  bus.clock.advance(10 * kMs);
  for (uint32_t i = 0; i < 128; ++i)
    ASSERT_EQ(bus.part->cells()[0x1000 + i], i < 10 ? 0x5A : 0xFF) << i;
  EXPECT_EQ(bus.part->cells()[0x1080], 0x00);
  EXPECT_EQ(bus.part->programCommands(), 1u);
}

TEST(SimFlashPage, LoadsWithinTheWindowKeepThePageOpen) {
  Bus bus("sst29ee020");
  bus.fill(0x00);
  const uint32_t page = bus.base() + 0x80;
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  for (uint32_t i = 0; i < 128; ++i) {
    bus.clock.advance(150 * kUs);  // slow but inside the window each time
    bus.w(page + i, 0x21);
  }
  bus.w(page + 128, 0x22);  // the next page is not taken into this one
  bus.clock.advance(15 * kMs);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(bus.part->cells()[0x80 + i], 0x21) << i;
  EXPECT_EQ(bus.part->cells()[0x100], 0x00);
}

TEST(SimFlashPage, UnprotectedPlainWritesAndTheDisableSequence) {
  Bus bus("w29c040");
  bus.fill(0x00);
  bus.part->setDataProtection(false);
  bus.w(bus.base() + 0x10, 0x77);  // no prefix needed without protection
  bus.clock.advance(10 * kMs);
  EXPECT_EQ(bus.part->cells()[0x10], 0x77);
  EXPECT_EQ(bus.part->cells()[0x11], 0xFF);
  // Only a prefixed page write turns protection on: the next plain write
  // is another page load.
  EXPECT_FALSE(bus.part->dataProtection());
  bus.w(bus.base() + 0x2000, 0x66);
  bus.clock.advance(10 * kMs);
  EXPECT_EQ(bus.part->cells()[0x2000], 0x66);
  EXPECT_EQ(bus.part->cells()[0x2001], 0xFF);
  EXPECT_FALSE(bus.part->dataProtection());
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  bus.w(bus.base() + 0x3000, 0x55);
  bus.clock.advance(10 * kMs);
  EXPECT_EQ(bus.part->cells()[0x3000], 0x55);
  EXPECT_TRUE(bus.part->dataProtection());

  bus.cmd(0x5555, 0x2AAA, 0x80);
  bus.cmd(0x5555, 0x2AAA, 0x20);
  EXPECT_FALSE(bus.part->dataProtection());
}

TEST(SimFlashPage, AutoselectAtTheSstTypeAddressesOnly) {
  Bus bus("w29c040");
  bus.fill(0x00);
  bus.cmd(0x555, 0x2AA, 0x90);
  EXPECT_EQ(bus.r(bus.base()), 0x00);
  bus.cmd(0x5555, 0x2AAA, 0x90);
  EXPECT_EQ(bus.r(bus.base()), 0xDA);
  EXPECT_EQ(bus.r(bus.base() + 1), 0x46);
  bus.cmd(0x5555, 0x2AAA, 0xF0);
  EXPECT_EQ(bus.r(bus.base()), 0x00);
}

TEST(SimFlashPage, ToggleThatNeverStops) {
  sim::FlashFaults f;
  f.toggleStuck = true;
  Bus bus("w29c040", f);
  bus.cmd(0x5555, 0x2AAA, 0xA0);
  for (uint32_t i = 0; i < 256; ++i) bus.w(bus.base() + i, 0x00);
  EXPECT_EQ(bus.waitToggle(bus.base() + 255, 100000), -1);
}

// The firmware service's write of a range: one page write for each page the
// range touches, one after the other, each the part's page-write time; the
// part is busy until the last one ends.
TEST(SimFlashPage, ServiceWritesTakeOnePageWriteForEachPageTouched) {
  const struct {
    uint32_t offset, length, pages;
  } cases[] = {
      {0x2000, 0x1000, 16},  // a 4 KB block: 16 pages of 256 bytes
      {0x2080, 0x100, 2},    // across a page boundary
      {0x2010, 0x10, 1},     // inside one page
  };
  const uint8_t zeros[0x1000] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Bus bus("w29c040");
    bus.fill(0xFF);
    const uint64_t start = bus.clock.now();
    uint64_t ns = 0;
    ASSERT_TRUE(bus.part->serviceProgram(c.offset, zeros, c.length, &ns));
    EXPECT_EQ(ns, c.pages * 5 * kMs);
    EXPECT_EQ(bus.part->busyNs(), ns);
    EXPECT_EQ(bus.part->programCommands(), c.pages);
    bus.clock.advance(start + ns - 1 - bus.clock.now());
    EXPECT_TRUE(bus.part->busy());
    bus.clock.advance(1);
    EXPECT_FALSE(bus.part->busy());
    for (uint32_t i = c.offset; i < c.offset + c.length; ++i) ASSERT_EQ(bus.part->cells()[i], 0x00);
    EXPECT_EQ(bus.part->cells()[c.offset + c.length], 0xFF);
  }
}

}  // namespace
