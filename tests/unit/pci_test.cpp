// PCI configuration mechanism #1 as the program drives it: the address
// written to CF8h and the data port of each byte and word access.
#include "hardware/pci.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run_test_support.h"

namespace {

struct Case {
  const char* what;
  std::function<void()> access;
  std::vector<std::string> trace;
};

TEST(PciConfig, EachAccessWritesItsAddressAndUsesTheByteLane) {
  // Inside the run the configuration ports read as all ones.
  const std::vector<Case> cases = {
      {"byte read, 38h register 43h",
       [] { EXPECT_EQ(PciReadConfigByte(0, 0x38, 0x43), 0xFF); },
       {"out32 0cf8 80003840", "in8 0cff ff"}},
      {"byte read, register 40h",
       [] { PciReadConfigByte(0, 0x38, 0x40); },
       {"out32 0cf8 80003840", "in8 0cfc ff"}},
      {"byte write, F8h register 4Eh",
       [] { PciWriteConfigByte(0, 0xF8, 0x4E, 0x5A); },
       {"out32 0cf8 8000f84c", "out8 0cfe 5a"}},
      {"byte write, register E3h",
       [] { PciWriteConfigByte(0, 0xF8, 0xE3, 0xC0); },
       {"out32 0cf8 8000f8e0", "out8 0cff c0"}},
      {"bus number in bits 23-16",
       [] { PciReadConfigByte(0x12, 0x09, 0x45); },
       {"out32 0cf8 80120944", "in8 0cfd ff"}},
      {"class word of 00.0",
       [] { EXPECT_EQ(PciReadConfigWord(0x80000008, 2), 0xFFFF); },
       {"out32 0cf8 80000008", "in16 0cfe ffff"}},
      {"vendor id keeps the address as given",
       [] { PciReadConfigWord(0x8000F800, 0); },
       {"out32 0cf8 8000f800", "in16 0cfc ffff"}},
      // Nothing is cached: the same register twice is addressed twice.
      {"read-modify-write",
       [] { PciWriteConfigByte(0, 0x38, 0x4E, PciReadConfigByte(0, 0x38, 0x4E)); },
       {"out32 0cf8 8000384c", "in8 0cfe ff", "out32 0cf8 8000384c", "out8 0cfe ff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtest::Board board;
    runtest::Inside r = board.inside(c.access);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.trace, c.trace);
  }
}

}  // namespace
