// The two family tables. Identification tries table A (the 256 KB class)
// first, then table B (the 512 KB class); a row without a family has no
// operations and its identify does nothing.
#include "flash/families.h"

#include "base/fixed_table.h"
#include "flash/fwh.h"
#include "flash/jedec.h"
#include "flash/page_write.h"
#include "flash/sdp.h"

namespace {

const uint32_t kSmallArea = 0x4000;
const uint32_t kNvram512 = 0x20000;
const uint32_t kBootBlock512 = 0x10000;

}  // namespace

constexpr FamilyTableEntry kFamilyTableA[kFamilyTableARows] = {
    {nullptr, nullptr, nullptr, 0, 0, 'A', 0},
    {JedecIdentifyA1, JedecErase555Aaa, JedecProgram555Aaa, kSmallArea, kSmallArea, 'A', 1},
    {nullptr, nullptr, nullptr, 0, 0, 'A', 2},
    {JedecIdentifyA3, JedecErase555, JedecProgram555, kSmallArea, kSmallArea, 'A', 3},
    {nullptr, nullptr, nullptr, 0, 0, 'A', 4},
    {JedecIdentifyA5, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, 'A', 5},
    {JedecIdentifyA6, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, 'A', 6},
    {nullptr, nullptr, nullptr, 0, 0, 'A', 7},
    {nullptr, nullptr, nullptr, 0, 0, 'A', 8},
    {JedecIdentifyA9, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, 'A', 9},
};

constexpr FamilyTableEntry kFamilyTableB[kFamilyTableBRows] = {
    {JedecIdentifyB0, JedecEraseAaa555, JedecProgramAaa555, kNvram512, kBootBlock512, 'B', 0},
    {JedecIdentifyB1, JedecErase5555, JedecProgram5555, kNvram512, kBootBlock512, 'B', 1},
    {JedecIdentifyB2, JedecErase555, JedecProgram555, kNvram512, kBootBlock512, 'B', 2},
    {FwhIdentifyB3, FwhErase, FwhProgram, kNvram512, kBootBlock512, 'B', 3},
    {JedecIdentifyB4, JedecErase5555, JedecProgram5555, kNvram512, kBootBlock512, 'B', 4},
    {JedecIdentifyB5, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, 'B', 5},
    {JedecIdentifyB6, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, 'B', 6},
    {SdpIdentifyB7, SdpErase, SdpProgram, kSmallArea, kSmallArea, 'B', 7},
    {PageWriteIdentifyB8, PageWriteErase, PageWriteProgram, kSmallArea, kSmallArea, 'B', 8},
    {nullptr, nullptr, nullptr, 0, 0, 'B', 9},
    {nullptr, nullptr, nullptr, 0, 0, 'B', 10},
};

// Each row carries its table letter and index, by which a run's identified
// family is known. (Whether a row has all three operations or none cannot be
// checked here: the DOS build keeps null pointer checks, so the address of a
// function is not known to differ from null at compile time.)
namespace {

template <char kTable>
constexpr bool RowIsNamedByItsIndex(const FamilyTableEntry& row, size_t index) {
  return row.table == kTable && row.row == index;
}

}  // namespace

static_assert(EveryRowAt(kFamilyTableA, RowIsNamedByItsIndex<'A'>),
              "each row of table A is named A and its index");
static_assert(EveryRowAt(kFamilyTableB, RowIsNamedByItsIndex<'B'>),
              "each row of table B is named B and its index");
