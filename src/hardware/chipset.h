// The chipset table and the routines that open the flash for writing.
#ifndef PROMBURN_HARDWARE_CHIPSET_H
#define PROMBURN_HARDWARE_CHIPSET_H

#include <stdint.h>

const uint8_t kChipsetNameLength = 23;

struct ChipsetEntry {
  uint16_t vendorId;
  uint16_t deviceId;
  void (*enable)();  // null in the end row
  // kChipsetNameLength characters padded with blanks, then the '$' that
  // ends DOS text output (and the NUL of the C++ literal).
  char name[kChipsetNameLength + 2];
};

const uint8_t kChipsetRows = 15;  // and the end row (vendor FFFFh)
const uint16_t kChipsetEndVendor = 0xFFFF;
extern const ChipsetEntry kChipsetTable[kChipsetRows + 1];

const uint16_t kIsaBridgeClass = 0x0601;    // base class 06h, sub-class 01h
const uint32_t kNoIsaBridge = 0x8000FF08u;  // the end of the scan
const uint32_t kFirstBridgeCandidate = 0x80000008u;

// Configuration address (register bits 08h) of the bridge that FindIsaBridge
// found, or kNoIsaBridge.
extern uint32_t g_isaBridgeAddress;

void ResetChipsetState();

// The first function on bus 0 whose class word (register 08h, offset 2) is
// classWord; device 31 function 7 is never examined. Also stores the result
// in g_isaBridgeAddress.
uint32_t FindIsaBridge(uint16_t classWord);
// Prints the vendor line and runs the enable routine of the first row whose
// vendor and device ids match the bridge; false (after "Unknow Chipset")
// when no row does.
bool SelectChipset(uint16_t vendorId);
// The Super I/O part of the SiS enable: flash write enable in register 24h.
void SuperIoModify();

// The first step of the direct path: find the ISA bridge, name the chipset
// and open the flash. On failure the pending message tells why and the
// caller ends the run.
bool RunChipsetStep();

// The enable routines, one per kind of bridge.
void EnableVia686();
void EnableVia8233();
void EnablePiix4();
void EnableIntelIch();
void EnableSis();
void EnableNvidiaMcp();
void EnableStClient();

#endif
