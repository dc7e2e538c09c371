// Flat real mode: A20 on, NMI masked, DS and ES with 4 GB limits.
#ifndef PROMBURN_HARDWARE_FLAT_MODE_H
#define PROMBURN_HARDWARE_FLAT_MODE_H

// false = refused: the processor runs in virtual-8086 mode; nothing touched.
bool EnterFlatMode();

#endif
