// The part table's lookups and the compile-time checks of its rows.
#include "flash/parts.h"

#include "base/fixed_table.h"
#include "flash/flash_window.h"

namespace {

constexpr bool IsEndRow(const FlashPartEntry& part) { return IdOf(part) == kNoFlashId; }

// A name of the right width and its '$', or none at all.
constexpr bool NameFits(const FlashPartEntry& part) {
  if (!IsNamed(part)) {
    for (char c : part.name) {
      if (c != 0) return false;
    }
    return true;
  }
  return IsPaddedName(part.name);
}

// A family row the identification tries: A0 to A9, B0 to B8.
constexpr bool TriedRow(FamilyKey row) {
  return (row.table == 'A' && row.row <= 9) || (row.table == 'B' && row.row <= 8);
}

}  // namespace

// The L list stops at the end row; the vendor lookup includes it, so that id
// FFFFh (nothing identified) and an id the table lacks both show its name.
static_assert(EndsWithItsOnlyEndRow(kFlashPartTable, IsEndRow),
              "the part table must end with its only id FFFFh row");
static_assert(SameText(kUnknownPart.name, "Unknow Flash     $"),
              "the end row names an unknown part");
static_assert(EveryRow(kFlashPartTable, NameFits),
              "every part name is 17 characters, left-aligned, and '$' (or empty)");
static_assert(KeysDiffer(kFlashPartTable, IdOf), "a part has one row: an id is in the table twice");
static_assert(EveryRow(kFlashPartTable,
                       [](const FlashPartEntry& part) {
                         const bool claimed = !SameFamily(part.family, kNoFamily);
                         const bool also = !SameFamily(part.alsoFamily, kNoFamily);
                         return (!claimed || TriedRow(part.family)) &&
                                (!also || (claimed && TriedRow(part.alsoFamily) &&
                                           !SameFamily(part.family, part.alsoFamily))) &&
                                (IsNamed(part) || claimed) && !(IsEndRow(part) && claimed);
                       }),
              "a part is claimed by tried family rows (two at most, not the same twice); one "
              "that is not named is claimed; the end row is not");
// The erase pass hands the JEDEC driver 4 KB blocks, which it erases sector
// by sector (a sector size of 0 erases the block with one command); the
// erase is the sector erase (30h) or the block erase (50h).
static_assert(EveryRow(kFlashPartTable,
                       [](const FlashPartEntry& part) {
                         return (part.sectorSize & (part.sectorSize - 1)) == 0 &&
                                part.sectorSize <= 0x1000 &&
                                (part.eraseCommand == 0x30 || part.eraseCommand == 0x50);
                       }),
              "a part's sector size is 0 or a power of two up to 4 KB, its erase command 30h or "
              "50h");

const FlashPartEntry& PartNamed(uint16_t id) {
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (IdOf(part) == id && IsNamed(part)) return part;
  }
  return kUnknownPart;
}

const FlashPartEntry* ClaimPart(FamilyKey row, uint16_t id) {
  for (const FlashPartEntry& part : kFlashPartTable) {
    if (IdOf(part) != id || !ClaimedBy(part, row)) continue;
    g_flashId = id;
    return &part;
  }
  return nullptr;
}
