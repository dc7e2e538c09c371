// The L command's lists.
#include "run/support_lists.h"

// Not yet built: replaced by the walk over the flash part table and the
// chipset table. Until then the lists are empty.
void PrintSupportLists() {}
