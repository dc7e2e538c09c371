// The two family tables. Identification tries table A (the 256 KB class)
// first, then table B (the 512 KB class); a row without a family has no
// operations and its identify does nothing. The parts each row claims are
// in flash/part_table.h.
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

// Hand-aligned: one row a line.
// clang-format off
constexpr FamilyTableEntry kFamilyTableA[kFamilyTableARows] = {
    {nullptr, nullptr, nullptr, 0, 0, {'A', 0}, NoDriver},
    {IdentifyJedec555Aaa, JedecErase555Aaa, JedecProgram555Aaa, kSmallArea, kSmallArea, {'A', 1}, JedecDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'A', 2}, NoDriver},
    {IdentifyJedec555, JedecErase555, JedecProgram555, kSmallArea, kSmallArea, {'A', 3}, JedecDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'A', 4}, NoDriver},
    {IdentifyJedec5555, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, {'A', 5}, JedecDriver},
    {IdentifyJedecOpening16Locks, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, {'A', 6}, JedecDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'A', 7}, NoDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'A', 8}, NoDriver},
    {IdentifyGtkConfigured, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, {'A', 9}, JedecDriver},
};

constexpr FamilyTableEntry kFamilyTableB[kFamilyTableBRows] = {
    {IdentifyJedecAaa555, JedecEraseAaa555, JedecProgramAaa555, kNvram512, kBootBlock512, {'B', 0}, JedecDriver},
    {IdentifyJedec5555, JedecErase5555, JedecProgram5555, kNvram512, kBootBlock512, {'B', 1}, JedecDriver},
    {IdentifyJedec555, JedecErase555, JedecProgram555, kNvram512, kBootBlock512, {'B', 2}, JedecDriver},
    {IdentifyFirmwareHub, FwhErase, FwhProgram, kNvram512, kBootBlock512, {'B', 3}, FirmwareHubDriver},
    {IdentifyJedecOpening8Locks, JedecErase5555, JedecProgram5555, kNvram512, kBootBlock512, {'B', 4}, JedecDriver},
    {IdentifyJedec5555, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, {'B', 5}, JedecDriver},
    {IdentifyGtk, JedecErase5555, JedecProgram5555, kSmallArea, kSmallArea, {'B', 6}, JedecDriver},
    {IdentifySectorProtected, SdpErase, SdpProgram, kSmallArea, kSmallArea, {'B', 7}, SectorProtectedDriver},
    {IdentifyPageWrite, PageWriteErase, PageWriteProgram, kSmallArea, kSmallArea, {'B', 8}, PageWriteDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'B', 9}, NoDriver},
    {nullptr, nullptr, nullptr, 0, 0, {'B', 10}, NoDriver},
};
// clang-format on

// Each row carries its table letter and index, by which parts are claimed
// and a run's identified family is known, and says which driver it is.
// (Whether a row has all three operations or none cannot be checked here:
// the DOS build keeps null pointer checks, so the address of a function is
// not known to differ from null at compile time.)
namespace {

template <char kTable>
constexpr bool RowIsNamedByItsIndex(const FamilyTableEntry& row, size_t index) {
  return row.key.table == kTable && row.key.row == index;
}

constexpr const FamilyTableEntry* RowOf(FamilyKey key) {
  if (key.table == 'A' && key.row < kFamilyTableARows) return &kFamilyTableA[key.row];
  if (key.table == 'B' && key.row < kFamilyTableBRows) return &kFamilyTableB[key.row];
  return nullptr;
}

// A part is claimed only by rows with a driver, and a JEDEC part's erase
// command is the block erase (50h) only on the rows that erase 64 KB blocks.
constexpr bool ClaimFits(const FlashPartEntry& part, FamilyKey key) {
  if (SameFamily(key, kNoFamily)) return true;
  const FamilyTableEntry* row = RowOf(key);
  if (row == nullptr || row->kind == NoDriver) return false;
  return row->kind == JedecDriver || (part.sectorSize == 0 && part.eraseCommand == 0x30);
}

constexpr bool ClaimsFit(const FlashPartEntry& part) {
  return ClaimFits(part, part.family) && ClaimFits(part, part.alsoFamily);
}

// A row with a driver claims at least one part.
constexpr bool ClaimsSomePart(const FamilyTableEntry& row) {
  if (row.kind == NoDriver) return true;
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (ClaimedBy(part, row.key)) return true;
  }
  return false;
}

}  // namespace

static_assert(EveryRowAt(kFamilyTableA, RowIsNamedByItsIndex<'A'>),
              "each row of table A is named A and its index");
static_assert(EveryRowAt(kFamilyTableB, RowIsNamedByItsIndex<'B'>),
              "each row of table B is named B and its index");
static_assert(EveryRow(kFlashPartTable, ClaimsFit),
              "a part is claimed by a row with a driver, and only a JEDEC row sets erase "
              "parameters");
static_assert(EveryRow(kFamilyTableA, ClaimsSomePart) && EveryRow(kFamilyTableB, ClaimsSomePart),
              "every row with a driver claims a part");

const FamilyTableEntry* FamilyRow(FamilyKey key) { return RowOf(key); }
