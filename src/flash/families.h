// Family drivers and the two family tables.
#ifndef PROMBURN_FLASH_FAMILIES_H
#define PROMBURN_FLASH_FAMILIES_H

#include <stdint.h>

#include "flash/part_table.h"

// Which driver a row's operations belong to (none for a row without a
// family).
enum FamilyKind : uint8_t {
  NoDriver,
  JedecDriver,
  FirmwareHubDriver,
  SectorProtectedDriver,
  PageWriteDriver,
};

// One family driver: a row of three operations, and the sizes of the two
// areas at the top of the window that -B and -N can preserve.
struct FamilyTableEntry {
  // Reads the part's id with the family's command set; when this row (its
  // key) claims the id, stores it in g_flashId and sets the family's own
  // parameters. Null: a row without a family, whose identify does nothing.
  void (*identify)(FamilyKey row);
  // Erases what covers [address, address + length) in the family's erase
  // granularity; length 0 stands for 65536.
  bool (*erase)(uint32_t address, uint16_t length);
  // Writes length bytes (0 stands for 65536) from source into erased flash.
  bool (*program)(uint32_t address, const uint8_t* source, uint16_t length);
  uint32_t nvramSize;
  uint32_t bootBlockSize;
  FamilyKey key;  // 'A' or 'B' and the row's index, by which parts are claimed
  FamilyKind kind;
};

const uint8_t kFamilyTableARows = 10;  // A0 to A9
const uint8_t kFamilyTableBRows = 11;  // B0 to B10; B9 and B10 are never tried
const uint8_t kTriedTableBRows = 9;
extern const FamilyTableEntry kFamilyTableA[kFamilyTableARows];
extern const FamilyTableEntry kFamilyTableB[kFamilyTableBRows];

// The row of a key; null for one that no table has.
const FamilyTableEntry* FamilyRow(FamilyKey key);

#endif
