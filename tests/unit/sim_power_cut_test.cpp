// Power cuts in the part models: the flash command the power fails in is
// left half done, the commands before it are complete, and nothing after it
// changes a cell.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/exit_status.h"
#include "sim/flash_factory.h"
#include "sim/flash_page.h"
#include "sim/machine.h"

namespace {

constexpr uint64_t kMs = 1000000;

struct Part {
  explicit Part(const char* name) : info(sim::FindFlashPart(name)) {
    part = sim::MakeFlashModel(*info, clock);
    part->reset();
  }
  uint32_t base() const { return static_cast<uint32_t>(0x100000000ull - info->size); }
  uint8_t r(uint32_t offset) {
    clock.advance(sim::kLpcMemCycleNs);
    return part->read(base() + offset);
  }
  void w(uint32_t offset, uint8_t value) {
    clock.advance(sim::kLpcMemCycleNs);
    part->write(base() + offset, value);
  }
  void cmd(uint8_t command) {
    w(0x5555, 0xAA);
    w(0x2AAA, 0x55);
    w(0x5555, command);
  }
  // The six cycles of an erase: 30h at a sector, 10h at 5555h for the chip.
  void erase(uint32_t offset, uint8_t command) {
    cmd(0x80);
    w(0x5555, 0xAA);
    w(0x2AAA, 0x55);
    w(offset, command);
  }
  // Runs a command with the power failing during it; the fault's status.
  int cut(const std::function<void()>& command) {
    try {
      command();
    } catch (const sim::MachineFault& fault) {
      return fault.status;
    }
    return 0;
  }

  sim::Clock clock;
  const sim::FlashPartInfo* info;
  std::unique_ptr<sim::FlashModel> part;
};

// Each command of a part class, on cells that all hold `old`.
struct Case {
  const char* name;
  const char* part;
  uint8_t old;
  std::function<void(Part&)> command;
  uint32_t from, length;  // the cells it changes
  bool erase;             // else it programs `data` (every byte 00h)
  uint32_t written;       // programs: the cells below the middle, written whole
};

const uint8_t kZeros[0x1000] = {};

std::vector<Case> Cases() {
  return {
      {"jedec_sector_erase", "sst39sf020", 0x00, [](Part& p) { p.erase(0x1234, 0x30); }, 0x1000,
       0x1000, true, 0},
      {"jedec_chip_erase", "sst39sf020", 0x00, [](Part& p) { p.erase(0x5555, 0x10); }, 0, 0x40000,
       true, 0},
      // Only the blocks whose lock is open are erased, half done or whole.
      {"jedec_chip_erase_of_the_open_block", "sst49lf004a", 0x00,
       [](Part& p) {
         p.w(0x10002u - 0x400000u, 0x00);  // the block's lock register, 4 MB below
         p.erase(0x5555, 0x10);
       },
       0x10000, 0x10000, true, 0},
      {"jedec_byte_program", "sst39sf020", 0xFF,
       [](Part& p) {
         p.cmd(0xA0);
         p.w(0x4321, 0x00);
       },
       0x4321, 1, false, 0},
      {"fwh_block_erase", "m50fw040", 0x00,
       [](Part& p) {
         p.w(0x10002u - 0x400000u, 0x00);  // the block's lock register, 4 MB below
         p.w(0x10000, 0x20);
         p.w(0x10000, 0xD0);
       },
       0x10000, 0x10000, true, 0},
      {"sector_protected_erase", "sst28sf040a", 0x00,
       [](Part& p) {
         for (uint32_t a : {0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A}) p.r(a);
         p.w(0x2300, 0x20);
         p.w(0x2300, 0xD0);
       },
       0x2300, 0x100, true, 0},
      {"page_write", "w29c040", 0x5A,
       [](Part& p) {
         static_cast<sim::PageWriteFlash&>(*p.part).setDataProtection(false);
         p.cmd(0xA0);
         for (uint32_t i = 0; i < 0x100; ++i) p.w(0x300 + i, 0x00);
         p.r(0x3FF);  // the read ends the load period: the page write starts
       },
       0x300, 0x100, false, 0},
      // The service erases the whole 64 KB block for a 4 KB range and had
      // not yet written the rest of it back.
      {"service_erase_of_a_larger_unit", "m50fw040", 0x00,
       [](Part& p) {
         uint64_t ns = 0;
         p.part->serviceErase(0x11000, 0x1000, &ns);
       },
       0x10000, 0x10000, true, 0},
      {"service_write", "sst49lf004a", 0xFF,
       [](Part& p) {
         uint64_t ns = 0;
         p.part->serviceProgram(0x2000, kZeros, 0x1000, &ns);
       },
       0x2000, 0x1000, false, 0x800},
      {"service_write_of_pages", "w29c040", 0x5A,
       [](Part& p) {
         uint64_t ns = 0;
         p.part->serviceProgram(0x2000, kZeros, 0x1000, &ns);
       },
       0x2000, 0x1000, false, 0x800},
  };
}

TEST(SimPowerCut, TheCommandCutShortIsLeftHalfDone) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Part p(c.part);
    for (auto& cell : p.part->cells()) cell = c.old;
    p.part->setPowerCut(1);
    ASSERT_EQ(p.cut([&] { c.command(p); }), sim::kExitPowerCut);
    EXPECT_EQ(p.part->flashCommands(), 1u);

    const std::vector<uint8_t>& cells = p.part->cells();
    size_t same = 0, blank = 0;
    const bool pages = p.info->kind == sim::FlashKind::kPageWrite;
    // A page is erased before it is written: its unit starts from FFh.
    const uint32_t halfFrom = c.from + c.written;
    const uint32_t halfTo =
        pages ? halfFrom + p.info->pageSize : (c.erase ? c.from + c.length : halfFrom + 1);
    for (uint32_t i = 0; i < cells.size(); ++i) {
      const uint8_t v = cells[i];
      if (i < c.from || i >= halfTo) {
        // Outside the command, and past its middle: as before, or written.
        const uint8_t want = (i >= c.from && i < halfFrom) ? 0x00 : c.old;
        ASSERT_EQ(v, want) << std::hex << "offset " << i;
        continue;
      }
      if (i < halfFrom) {
        ASSERT_EQ(v, 0x00) << std::hex << "written offset " << i;
        continue;
      }
      // Half done: an erase only sets bits, a program only clears them
      // (a page program from its erased page).
      const uint8_t start = c.erase || pages ? 0xFF : c.old;
      if (c.erase) {
        ASSERT_EQ(v & c.old, c.old) << std::hex << "offset " << i;
      } else {
        ASSERT_EQ(v | start, start) << std::hex << "offset " << i;
      }
      same += v == c.old;
      blank += v == 0xFF;
    }
    const size_t unit = halfTo - halfFrom;
    if (unit > 1) {
      // Neither blank nor the old data nor the new: the pass must do it again.
      EXPECT_LT(same, unit);
      EXPECT_LT(blank, unit);
    }
  }
}

TEST(SimPowerCut, CommandsBeforeTheCutCompleteAndNoneAfterItChangesACell) {
  Part p("sst39sf020");
  p.part->setPowerCut(2);
  p.cmd(0xA0);
  p.w(0x10, 0x12);
  p.clock.advance(1 * kMs);
  EXPECT_EQ(p.r(0x10), 0x12);
  ASSERT_EQ(p.cut([&] {
    p.cmd(0xA0);
    p.w(0x11, 0x00);
  }),
            sim::kExitPowerCut);
  const std::vector<uint8_t> after = p.part->cells();
  // What the dying machine still does reaches no cell.
  EXPECT_EQ(p.cut([&] {
    p.cmd(0xA0);
    p.w(0x12, 0x00);
  }),
            sim::kExitPowerCut);
  EXPECT_EQ(p.part->cells(), after);
  // The next run starts with the power on and counts again from 1.
  p.part->resetCounters();
  p.part->setPowerCut(0);
  p.cmd(0xA0);
  p.w(0x12, 0x00);
  p.clock.advance(1 * kMs);
  EXPECT_EQ(p.r(0x12), 0x00);
}

TEST(SimPowerCut, PageLoadsOfAMachineWithoutPowerAreLost) {
  Part p("w29c040");
  auto& page = static_cast<sim::PageWriteFlash&>(*p.part);
  page.setDataProtection(false);
  for (auto& cell : p.part->cells()) cell = 0x5A;
  p.part->setPowerCut(1);
  p.cmd(0xA0);
  for (uint32_t i = 0; i < 0x100; ++i) p.w(0x1000 + i, 0x00);
  ASSERT_EQ(p.cut([&] { p.r(0x10FF); }), sim::kExitPowerCut);
  const std::vector<uint8_t> after = p.part->cells();
  // Loads the emulator still makes would open a load window; the state
  // kept by the board never completes it.
  p.w(0x2000, 0x00);
  p.clock.advance(10 * kMs);
  EXPECT_EQ(p.part->cells(), after);
  EXPECT_EQ(after[0x2000], 0x5A);
}

}  // namespace
