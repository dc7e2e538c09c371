// The supported-part table: the order here is the order of the vendor lookup
// and of the L list. Each name is exactly 17 characters and a '$'.
#include "base/fixed_table.h"
#include "flash/identify.h"

// Hand-aligned: one row a line, in table order.
// clang-format off
constexpr FlashPartEntry kFlashPartTable[kFlashPartRows + 1] = {
    {0x01, 0xB0, "AMD 29F002T      $"},
    {0x01, 0xDC, "AMD 29F002BXT    $"},
    {0x1F, 0x08, "ATMEL 49F002T    $"},
    {0x20, 0xB0, "ST M29F002T      $"},
    {0xBF, 0x10, "SST 29EE020      $"},
    {0xBF, 0x76, "SST 39SF020P     $"},
    {0xBF, 0xB6, "SST 39SF020      $"},
    {0xBF, 0x61, "SST 49LF020      $"},
    {0xBF, 0xD6, "SST 39VF020      $"},
    {0xBF, 0x57, "SST 49LF002/A    $"},
    {0x7F, 0xA1, "IMT 29F002T      $"},
    {0x40, 0x02, "MOSEL V29C51002T $"},
    {0x40, 0x82, "SYNCMOS 29C51002T$"},
    {0xC2, 0xB0, "MXIC 29F002T     $"},
    {0xC2, 0x36, "MXIC 29F022T     $"},
    {0x37, 0x8C, "AMIC 29002L      $"},
    {0x9D, 0x1D, "PMC 29F002T      $"},
    {0xAD, 0xB0, "Hyundai HY29F002T$"},
    {0xDA, 0x32, "WINBOND W49V002F $"},
    {0xDA, 0x0B, "WINBOND W49F002U $"},
    {0xDA, 0x45, "WINBOND W29C020  $"},
    {0xDA, 0xB0, "WINBOND W49V002P $"},
    {0x1C, 0x92, "EON EN29F002T    $"},
    {0x9B, 0x01, "GTK 35LV020      $"},
    {0xAD, 0xA4, "Hyundai HY29F040A$"},
    {0xBF, 0x58, "SST 49LF004      $"},
    {0xBF, 0x51, "SST 49LF040 (LPC)$"},
    {0xBF, 0x04, "SST 28SF040A     $"},
    {0xBF, 0x60, "SST 49LF004A     $"},
    {0x01, 0xA4, "AMD 29F040B      $"},
    {0xC2, 0xA4, "MXIC 29F040      $"},
    {0xAD, 0x40, "BRIGHT BM29F040  $"},
    {0xA4, 0x01, "Megaewin MM29F040$"},
    {0x97, 0x94, "Megaewin M29LF040$"},
    {0x37, 0x86, "AMIC A29040L     $"},
    {0x89, 0xAD, "INTEL N82802AB   $"},
    {0x20, 0x2C, "ST M50FW040      $"},
    {0x9B, 0x84, "GTK 35LV040      $"},
    {0x7F, 0xAF, "IMT 29F004T      $"},
    {0x40, 0x03, "MOSEL V29C51004T $"},
    {0x42, 0x03, "SYNCMOS 29C51004T$"},
    {0xDA, 0x46, "WINBOND W29C040  $"},
    {0xDA, 0x34, "WINBOND W39V040F $"},
    {0xDA, 0x3D, "WINBOND W39V040AP$"},
    {0x9D, 0x6E, "PMC 49FL004T     $"},
    {0x89, 0xAC, "INTEL N82802AC   $"},
    {0x20, 0x2D, "ST M50FW080      $"},
    {0xBF, 0x5A, "SST 49LF008      $"},
    {0xFF, 0xFF, "Unknow Flash     $"},
};
// clang-format on

namespace {

constexpr uint16_t IdOf(const FlashPartEntry& part) {
  return static_cast<uint16_t>(part.device << 8 | part.manufacturer);
}

}  // namespace

// The L list stops at the end row; the vendor lookup includes it, so that id
// FFFFh (nothing identified) and an id the table lacks both show its name.
static_assert(EndsWithItsOnlyEndRow(kFlashPartTable,
                                    [](const FlashPartEntry& part) {
                                      return IdOf(part) == kNoFlashId;
                                    }),
              "the part table must end with its only id FFFFh row");
static_assert(SameText(kFlashPartTable[kFlashPartRows].name, "Unknow Flash     $"),
              "the end row names an unknown part");
static_assert(EveryRow(kFlashPartTable,
                       [](const FlashPartEntry& part) { return IsPaddedName(part.name); }),
              "every part name is 17 characters, left-aligned, and '$'");
static_assert(KeysDiffer(kFlashPartTable, IdOf),
              "an id in two part rows would leave the second name unreachable");
