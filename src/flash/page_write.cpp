// The page-write part driver.
#include "flash/page_write.h"

#include "base/physical_access.h"
#include "flash/jedec.h"
#include "flash/parts.h"

namespace {

// A page write takes 5 ms, at most 10 ms; the byte bound of the toggle wait
// (about 1 s) covers it a hundred times over.
const uint32_t kPageTogglePolls = kTogglePollsByte;

}  // namespace

void IdentifyPageWrite(FamilyKey row) { ClaimPart(row, JedecIdentify(kUnlock5555)); }

bool PageWriteErase(uint32_t /*address*/, uint16_t /*length*/) { return true; }

bool PageWriteProgram(uint32_t address, const uint8_t* source, uint16_t length) {
  // A length of 1 to 255, or any length with a partial page, would load a
  // short page (the part fills the rest with FFh) or run past the source
  // buffer: refuse it before the first write.
  if (length % kPageSize != 0) return false;
  const uint32_t pages = length == 0 ? 0x100u : length / kPageSize;
  for (uint32_t p = 0; p < pages; ++p) {
    PhysWrite8(kJedecCommandBase + 0x5555, 0xAA);
    PhysWrite8(kJedecCommandBase + 0x2AAA, 0x55);
    PhysWrite8(kJedecCommandBase + 0x5555, 0xA0);
    const uint32_t page = address + p * kPageSize;
    const uint8_t* data = source + p * kPageSize;
    for (uint16_t i = 0; i < kPageSize; ++i) PhysWrite8Inline(page + i, data[i]);
    if (!WaitToggleDone(page + kPageSize - 1, kPageTogglePolls)) return false;
  }
  return true;
}
