// The lookups of the part table: the name of an id, and the claim of an id
// by a family row.
#ifndef PROMBURN_FLASH_PARTS_H
#define PROMBURN_FLASH_PARTS_H

#include <stdint.h>

#include "flash/part_table.h"

// The named part with the id; the end row ("Unknow Flash") for an id that
// no row names, FFFFh among them.
const FlashPartEntry& PartNamed(uint16_t id);

// The part that the family row claims with the id: g_flashId then holds the
// id. null when the row does not claim it (g_flashId is left alone).
const FlashPartEntry* ClaimPart(FamilyKey row, uint16_t id);

#endif
