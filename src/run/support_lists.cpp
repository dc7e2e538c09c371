// The L command's lists of supported flash parts and chipsets.
#include "run/support_lists.h"

#include "base/console.h"
#include "base/messages.h"
#include "flash/part_table.h"
#include "hardware/chipset.h"

namespace {
const char kFlashListTitle[] = "\n\r-  Flash Part Support List  - \n\r$";
const char kChipsetListTitle[] = "\n\r-  Chipset Support List  - \n\r$";
}  // namespace

// Each list runs in table order up to its end row, whose name is not shown
// (nor are the parts that are claimed but not named); every name is printed
// with the blanks that pad it to its fixed width.
void PrintSupportLists() {
  PrintMessage(kFlashListTitle);
  for (const FlashPartEntry* part = kFlashPartTable; part != &kUnknownPart; ++part) {
    if (!IsNamed(*part)) continue;
    PrintMessage(part->name);
    PrintMessage(kLineBreak);
  }
  PrintMessage(kChipsetListTitle);
  for (const ChipsetEntry* chipset = kChipsetTable; chipset->vendorId != kChipsetEndVendor;
       ++chipset) {
    PrintMessage(chipset->name);
    PrintMessage(kLineBreak);
  }
}
