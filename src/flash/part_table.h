// The supported flash parts: one row a part, and every fact of the part
// that the program uses in it (its id, the family row that claims it, the
// JEDEC driver's erase parameters, its name for the vendor line and the L
// list). The part lookups, the family claims and every count follow from
// it; the compile-time checks of flash/parts.cpp and flash/families.cpp
// stop the build when a row does not fit.
//
// A new part is one row here (a row of the L list: in the order of the list;
// claimed but not named: among those at the end), then its simulated part,
// a board and a scenario row; the tests name any of them that is missing.
#ifndef PROMBURN_FLASH_PART_TABLE_H
#define PROMBURN_FLASH_PART_TABLE_H

#include <stdint.h>

// A family row, as the table letter and the row's index: {'A', 5}. The
// letter 0 is no row.
struct FamilyKey {
  char table;
  uint8_t row;
};
constexpr FamilyKey kNoFamily = {0, 0};
constexpr bool SameFamily(FamilyKey a, FamilyKey b) { return a.table == b.table && a.row == b.row; }

const uint8_t kFlashNameLength = 17;
struct FlashPartEntry {
  uint8_t manufacturer;
  uint8_t device;
  FamilyKey family;      // the family row that claims the part; kNoFamily: listed only
  FamilyKey alsoFamily;  // a second row that claims it too, or kNoFamily
  // For the JEDEC rows: the erase step in bytes (0: one erase command per
  // 4 KB block) and the erase command, 30h (sector) or 50h (block).
  uint16_t sectorSize;
  uint8_t eraseCommand;
  // kFlashNameLength characters padded with blanks, then the '$' that ends
  // DOS text output (the NUL after it only makes the row a C++ literal);
  // empty for a part that a family claims but the program does not name:
  // its vendor line shows the end row's name, and the L list leaves it out.
  char name[kFlashNameLength + 2];
};

// Hand-aligned: one row a line, in the order of the L list and the vendor
// lookup; the parts that are claimed but not named after them; the end row
// (id FFFFh, the name of every id the table does not name) last.
// clang-format off
inline constexpr FlashPartEntry kFlashPartTable[] = {
    {0x01, 0xB0, {'A', 1},  kNoFamily, 0,      0x30, "AMD 29F002T      $"},
    {0x01, 0xDC, {'A', 1},  kNoFamily, 0,      0x30, "AMD 29F002BXT    $"},
    {0x1F, 0x08, {'A', 5},  kNoFamily, 0,      0x30, "ATMEL 49F002T    $"},
    {0x20, 0xB0, {'A', 1},  kNoFamily, 0,      0x30, "ST M29F002T      $"},
    {0xBF, 0x10, kNoFamily, kNoFamily, 0,      0x30, "SST 29EE020      $"},
    {0xBF, 0x76, {'A', 5},  kNoFamily, 0x1000, 0x30, "SST 39SF020P     $"},
    {0xBF, 0xB6, {'A', 5},  kNoFamily, 0x1000, 0x30, "SST 39SF020      $"},
    {0xBF, 0x61, {'A', 5},  kNoFamily, 0x1000, 0x30, "SST 49LF020      $"},
    {0xBF, 0xD6, {'A', 5},  kNoFamily, 0x1000, 0x30, "SST 39VF020      $"},
    {0xBF, 0x57, {'A', 6},  kNoFamily, 0x1000, 0x30, "SST 49LF002/A    $"},
    {0x7F, 0xA1, {'A', 5},  kNoFamily, 0x200,  0x30, "IMT 29F002T      $"},
    {0x40, 0x02, {'A', 5},  kNoFamily, 0x200,  0x30, "MOSEL V29C51002T $"},
    {0x40, 0x82, {'A', 5},  kNoFamily, 0x200,  0x30, "SYNCMOS 29C51002T$"},
    {0xC2, 0xB0, {'A', 3},  kNoFamily, 0,      0x30, "MXIC 29F002T     $"},
    {0xC2, 0x36, {'A', 3},  kNoFamily, 0,      0x30, "MXIC 29F022T     $"},
    {0x37, 0x8C, {'A', 3},  kNoFamily, 0,      0x30, "AMIC 29002L      $"},
    {0x9D, 0x1D, {'A', 3},  kNoFamily, 0,      0x30, "PMC 29F002T      $"},
    {0xAD, 0xB0, {'A', 5},  kNoFamily, 0,      0x30, "Hyundai HY29F002T$"},
    {0xDA, 0x32, {'A', 5},  kNoFamily, 0,      0x30, "WINBOND W49V002F $"},
    {0xDA, 0x0B, {'A', 5},  kNoFamily, 0,      0x30, "WINBOND W49F002U $"},
    {0xDA, 0x45, kNoFamily, kNoFamily, 0,      0x30, "WINBOND W29C020  $"},
    {0xDA, 0xB0, {'A', 5},  kNoFamily, 0,      0x30, "WINBOND W49V002P $"},
    {0x1C, 0x92, {'A', 1},  kNoFamily, 0,      0x30, "EON EN29F002T    $"},
    {0x9B, 0x01, {'A', 9},  kNoFamily, 0x800,  0x30, "GTK 35LV020      $"},
    {0xAD, 0xA4, {'B', 2},  kNoFamily, 0,      0x30, "Hyundai HY29F040A$"},
    {0xBF, 0x58, {'B', 4},  kNoFamily, 0,      0x50, "SST 49LF004      $"},
    {0xBF, 0x51, {'B', 1},  kNoFamily, 0,      0x30, "SST 49LF040 (LPC)$"},
    {0xBF, 0x04, {'B', 7},  kNoFamily, 0,      0x30, "SST 28SF040A     $"},
    {0xBF, 0x60, {'B', 4},  kNoFamily, 0,      0x50, "SST 49LF004A     $"},
    {0x01, 0xA4, {'B', 1},  {'B', 2},  0,      0x30, "AMD 29F040B      $"},
    {0xC2, 0xA4, {'B', 2},  kNoFamily, 0,      0x30, "MXIC 29F040      $"},
    {0xAD, 0x40, {'B', 1},  kNoFamily, 0,      0x30, "BRIGHT BM29F040  $"},
    {0xA4, 0x01, kNoFamily, kNoFamily, 0,      0x30, "Megaewin MM29F040$"},
    {0x97, 0x94, {'B', 1},  kNoFamily, 0,      0x30, "Megaewin M29LF040$"},
    {0x37, 0x86, {'B', 1},  kNoFamily, 0,      0x30, "AMIC A29040L     $"},
    {0x89, 0xAD, {'B', 3},  kNoFamily, 0,      0x30, "INTEL N82802AB   $"},
    {0x20, 0x2C, {'B', 3},  kNoFamily, 0,      0x30, "ST M50FW040      $"},
    {0x9B, 0x84, {'B', 6},  kNoFamily, 0x800,  0x30, "GTK 35LV040      $"},
    {0x7F, 0xAF, {'B', 5},  kNoFamily, 0x400,  0x30, "IMT 29F004T      $"},
    {0x40, 0x03, {'B', 5},  kNoFamily, 0x400,  0x30, "MOSEL V29C51004T $"},
    {0x42, 0x03, {'B', 5},  kNoFamily, 0x400,  0x30, "SYNCMOS 29C51004T$"},
    {0xDA, 0x46, {'B', 8},  kNoFamily, 0,      0x30, "WINBOND W29C040  $"},
    {0xDA, 0x34, {'B', 4},  kNoFamily, 0,      0x30, "WINBOND W39V040F $"},
    {0xDA, 0x3D, kNoFamily, kNoFamily, 0,      0x30, "WINBOND W39V040AP$"},
    {0x9D, 0x6E, {'B', 4},  kNoFamily, 0,      0x50, "PMC 49FL004T     $"},
    {0x89, 0xAC, kNoFamily, kNoFamily, 0,      0x30, "INTEL N82802AC   $"},
    {0x20, 0x2D, kNoFamily, kNoFamily, 0,      0x30, "ST M50FW080      $"},
    {0xBF, 0x5A, kNoFamily, kNoFamily, 0,      0x30, "SST 49LF008      $"},
    {0x9D, 0x5D, {'A', 5},  kNoFamily, 0,      0x30, ""},
    {0x8C, 0x00, {'A', 5},  kNoFamily, 0,      0x30, ""},
    {0x04, 0xD2, {'B', 0},  kNoFamily, 0,      0x30, ""},
    {0xBF, 0x53, {'B', 1},  kNoFamily, 0,      0x30, ""},
    {0xBF, 0xB7, {'B', 1},  kNoFamily, 0,      0x30, ""},
    {0x04, 0xA4, {'B', 2},  kNoFamily, 0,      0x30, ""},
    {0x20, 0x26, {'B', 3},  kNoFamily, 0,      0x30, ""},
    {0x20, 0x3C, {'B', 3},  kNoFamily, 0,      0x30, ""},
    {0xBF, 0x50, {'B', 4},  kNoFamily, 0,      0x50, ""},
    {0xBF, 0xD7, {'B', 5},  kNoFamily, 0x1000, 0x30, ""},
    {0xFF, 0xFF, kNoFamily, kNoFamily, 0,      0x30, "Unknow Flash     $"},
};
// clang-format on

// Every row, the end row and the parts that are claimed but not named among
// them (the L list has NamedPartCount() names).
constexpr uint8_t kFlashPartRows = sizeof kFlashPartTable / sizeof kFlashPartTable[0];
inline constexpr const FlashPartEntry& kUnknownPart = kFlashPartTable[kFlashPartRows - 1];

constexpr uint16_t IdOf(const FlashPartEntry& part) {
  return static_cast<uint16_t>(part.device << 8 | part.manufacturer);
}
constexpr bool IsNamed(const FlashPartEntry& part) { return part.name[0] != 0; }
constexpr bool ClaimedBy(const FlashPartEntry& part, FamilyKey row) {
  return SameFamily(part.family, row) || SameFamily(part.alsoFamily, row);
}
// The named parts, the end row not counted: the length of the L list.
constexpr uint8_t NamedPartCount() {
  uint8_t count = 0;
  for (uint8_t i = 0; i + 1 < kFlashPartRows; ++i) count += IsNamed(kFlashPartTable[i]) ? 1 : 0;
  return count;
}

#endif
