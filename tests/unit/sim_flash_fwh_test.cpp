// The firmware-hub part model against the datasheet behaviour.
#include <gtest/gtest.h>

#include "sim/flash_fwh.h"
#include "tests/unit/sim_flash_test_bus.h"

namespace {

using Bus = sim_test::FlashBus<sim::FirmwareHubFlash>;
using Faults = sim::FlashFaults;
constexpr uint64_t kUs = 1000;

uint8_t WaitReady(Bus& bus, uint32_t at) {
  uint8_t status = 0;
  for (int n = 0; n < 10000000 && !(status & 0x80); ++n) {
    bus.w(at, 0x70);
    status = bus.r(at);
  }
  return status;
}

TEST(SimFlashFwh, CommandsAtAnyAddressAndIdentifier) {
  Bus bus("n82802ab");
  bus.fill(0x33);
  const uint32_t b = bus.base();
  bus.w(b + 0x4567, 0x90);
  EXPECT_EQ(bus.r(b), 0x89);
  EXPECT_EQ(bus.r(b + 1), 0xAD);
  EXPECT_EQ(bus.r(b + 0x20001), 0xAD);
  bus.w(b + 0x7FFFF, 0xFF);
  EXPECT_EQ(bus.r(b), 0x33);
  bus.w(b, 0x70);
  EXPECT_EQ(bus.r(b + 0x100), 0x80);  // ready, no errors
}

TEST(SimFlashFwh, LockedAtResetErrorsStickUntilCleared) {
  Bus bus("n82802ab");
  bus.fill(0x00);
  const uint32_t block = bus.base() + 0x30000;
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bus.r(0xFFB80002 + k * 0x10000), 0x01) << k;

  bus.w(block, 0x20);
  bus.w(block, 0xD0);
  EXPECT_EQ(WaitReady(bus, block), 0xA0);  // erase error
  bus.w(block, 0x40);
  bus.w(block + 5, 0x12);
  EXPECT_EQ(WaitReady(bus, block), 0xB0);  // both errors kept
  bus.w(block, 0xFF);
  EXPECT_EQ(bus.r(block), 0x00);
  EXPECT_EQ(bus.r(block + 5), 0x00);
  bus.w(block, 0x70);
  EXPECT_EQ(bus.r(block), 0xB0);  // FFh does not clear the errors
  bus.w(block, 0x50);
  bus.w(block, 0x70);
  EXPECT_EQ(bus.r(block), 0x80);
}

TEST(SimFlashFwh, UnlockedBlockErasesSixtyFourKAndPrograms) {
  Bus bus("m50fw040");
  bus.fill(0x00);
  const uint32_t b = bus.base();
  bus.w(0xFFB90002, 0x00);  // open block 1
  EXPECT_EQ(bus.r(0xFFB90002), 0x00);

  bus.w(b + 0x1ABCD, 0x20);
  bus.w(b + 0x1ABCD, 0xD0);
  // Busy: status bit 7 clear, and a command now is ignored.
  EXPECT_EQ(bus.r(b + 0x1ABCD) & 0x80, 0);
  bus.w(b, 0xFF);
  EXPECT_EQ(bus.r(b) & 0x80, 0);
  EXPECT_EQ(WaitReady(bus, b + 0x1ABCD), 0x80);
  const auto& cells = bus.part->cells();
  EXPECT_EQ(cells[0x0FFFF], 0x00);
  EXPECT_EQ(cells[0x10000], 0xFF);
  EXPECT_EQ(cells[0x1FFFF], 0xFF);
  EXPECT_EQ(cells[0x20000], 0x00);

  bus.w(b + 0x10010, 0x40);
  bus.w(b + 0x10010, 0xA5);
  const uint64_t start = bus.clock.now();
  EXPECT_EQ(bus.r(b + 0x10010), 0x00);  // status: busy
  bus.clock.advance(10 * kUs - (bus.clock.now() - start));
  EXPECT_EQ(bus.r(b + 0x10010), 0x80);
  bus.w(b, 0xFF);
  EXPECT_EQ(bus.r(b + 0x10010), 0xA5);
  EXPECT_EQ(bus.part->eraseCommands(), 1u);
  EXPECT_EQ(bus.part->programCommands(), 1u);
}

TEST(SimFlashFwh, RegisterSpaceOfTheThreeCPart) {
  Bus bus("id-3c20");
  bus.fill(0x44);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(bus.r(0xFF780002 + k * 0x10000), 0x01) << k;
  // 4 MB below the window is an alias of the array for this part.
  EXPECT_EQ(bus.r(0xFFB80002), 0x44);
  bus.w(0xFF780002, 0x00);
  EXPECT_EQ(bus.r(0xFF780002), 0x00);
}

TEST(SimFlashFwh, ImproperSequenceAndStatusFaults) {
  {
    Bus bus("n82802ab");
    bus.w(bus.base(), 0x20);
    bus.w(bus.base(), 0xFF);  // not the confirm
    EXPECT_EQ(WaitReady(bus, bus.base()), 0xB0);
  }
  struct Case {
    Faults::StatusError error;
    uint8_t afterErase, afterProgram;
  } cases[] = {
      {Faults::StatusError::kErase, 0xA0, 0x80},
      {Faults::StatusError::kProgram, 0x80, 0x90},
      {Faults::StatusError::kVppLow, 0xA8, 0x98},
  };
  for (const Case& c : cases) {
    Faults f;
    f.statusError = c.error;
    Bus bus("n82802ab", f);
    bus.fill(0x00);
    for (uint32_t k = 0; k < 8; ++k) bus.w(0xFFB80002 + k * 0x10000, 0x00);
    const uint32_t at = bus.base() + 0x100;
    bus.w(at, 0x20);
    bus.w(at, 0xD0);
    EXPECT_EQ(WaitReady(bus, at), c.afterErase);
    bus.w(at, 0x50);
    bus.w(at, 0x40);
    bus.w(at + 0x10000, 0x00);
    EXPECT_EQ(WaitReady(bus, at), c.afterProgram);
  }
  {
    Faults f;
    f.lockStuck = true;
    Bus bus("n82802ab", f);
    bus.w(0xFFB80002, 0x00);
    EXPECT_EQ(bus.r(0xFFB80002), 0x01);
  }
  {
    Faults f;
    f.eraseHangs = true;
    Bus bus("n82802ab", f);
    bus.fill(0x00);
    bus.w(0xFFB80002, 0x00);
    bus.w(bus.base(), 0x20);
    bus.w(bus.base(), 0xD0);
    bus.clock.advance(3600ull * 1000 * 1000 * 1000);
    bus.w(bus.base(), 0x70);
    EXPECT_EQ(bus.r(bus.base()) & 0x80, 0);
    EXPECT_EQ(bus.part->cells()[0], 0x00);
  }
}

// The machine's untraced path asks busyPollRead before read() and leaves
// out the writes that ignoresBusyWrite names: what it answers, or leaves
// to the model, must be what the model alone does, on the array (status
// commands between the polls, as the driver sends them) and in the lock
// register space, while busy and after. The status shown while busy keeps
// the error bits that were set when the program started.
TEST(SimFlashFwh, BusyShortcutsAnswerAsTheModelWould) {
  Bus plain("n82802ab");
  Bus polled("n82802ab");
  const uint32_t lockRegister = 0xFFBF0002;  // the top block's
  const uint32_t target = plain.base() + 0x70010;
  for (Bus* b : {&plain, &polled}) {
    b->fill(0xFF);
    b->w(lockRegister, 0x00);
    b->w(target, 0x20);  // an erase without its confirm: both error bits
    b->w(target, 0x00);
    b->w(target, 0x40);
    b->w(target, 0x12);
  }
  unsigned answeredInline = 0, leftOut = 0;
  for (int i = 0; i < 200; ++i) {
    const bool registers = i % 4 == 3;
    const uint32_t at = registers ? lockRegister : target;
    const bool write = i % 2 == 0;
    const uint8_t command = registers ? 0x00 : 0x70;
    polled.clock.advance(sim::kLpcMemCycleNs);
    if (write) {
      plain.w(at, command);
      if (polled.part->ignoresBusyWrite(at, polled.clock.now())) {
        ++leftOut;
        EXPECT_FALSE(registers) << "a register write, write " << i;
      } else {
        polled.part->write(at, command);
      }
      continue;
    }
    const uint8_t expected = plain.r(at);
    uint8_t value = 0;
    if (polled.part->busyPollRead(at, polled.clock.now(), value)) {
      ++answeredInline;
      EXPECT_FALSE(registers) << "a register read, read " << i;
      EXPECT_EQ(value, 0x30) << "read " << i << ": busy, both errors";
    } else {
      value = polled.part->read(at);
    }
    EXPECT_EQ(value, expected) << "read " << i;
  }
  // The byte program (10 us) ends within the 200 cycles.
  EXPECT_GT(answeredInline, 0u);
  EXPECT_GT(leftOut, 0u);
  EXPECT_EQ(polled.r(target), 0xB0);  // ready, both errors
  EXPECT_EQ(polled.part->cells(), plain.part->cells());
}

}  // namespace
