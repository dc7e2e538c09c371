// The direct flashing path: chipset, flat mode, identification, the erase and
// program passes, verify, CMOS and restart; also identify-only and the save.
#ifndef PROMBURN_DIRECT_DIRECT_PATH_H
#define PROMBURN_DIRECT_DIRECT_PATH_H

[[noreturn]] void RunDirectPath();

#endif
