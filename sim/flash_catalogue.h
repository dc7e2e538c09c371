// The flash parts the simulated PC can fit: one row of datasheet facts per
// part. The part models (flash_jedec, flash_fwh, flash_sdp, flash_page) take
// every number they need from a row; nothing about a part lives in a model.
#ifndef PROMBURN_SIM_FLASH_CATALOGUE_H
#define PROMBURN_SIM_FLASH_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Which command machine the part has.
enum class FlashKind {
  kJedec,            // unlock-sequence commands, toggle bit
  kFirmwareHub,      // one-byte commands, status register
  kSectorProtected,  // read-sequence protection, 10h/20h commands
  kPageWrite,        // page loads, self-timed page write
};

// Where autoselect puts the id bytes.
enum class IdLayout {
  kStandard,  // manufacturer at even offsets, device at odd offsets
  kEon,       // 7Fh (continuation) at 0, 1Ch at 100h, the device at 1 and 101h
  kByteWide,  // a x16 part read in byte mode: manufacturer at 0, device at 2, 00h at odd offsets
};

// A row is built field by field (flash_catalogue.cpp); a field a row does
// not set is 0 (none).
struct FlashPartInfo {
  const char* name = "";   // catalogue key, as a profile names it
  const char* title = "";  // maker and part, for lists and messages
  FlashKind kind = FlashKind::kJedec;
  uint8_t manufacturer = 0;
  uint8_t device = 0;
  uint32_t size = 0;  // bytes, a power of two

  // Command cycles: the part compares (address & commandMask) with the two
  // unlock addresses (also masked). Unused by the firmware-hub kind.
  uint16_t commandMask = 0;
  uint16_t firstAddress = 0;
  uint16_t secondAddress = 0;
  IdLayout idLayout = IdLayout::kStandard;

  // How the array is cut into erase sectors (the 30h granularity): their
  // lengths from the bottom of the part up, ending in 0; or null, when
  // every sector is sectorSize bytes.
  const uint32_t* sectorMap = nullptr;
  uint32_t sectorSize = 0;     // without a sector map only
  uint32_t blockSize = 0;      // 50h block erase (JEDEC) or the FWH erase block; 0 = none
  uint32_t lockBlockSize = 0;  // one lock register per this many bytes; 0 = no locks
  // Address bit that selects the register space (0 there) instead of the
  // array; 0 = the part has no register space and aliases everywhere.
  uint8_t registerSelectBit = 0;
  uint32_t pageSize = 0;  // page-write parts

  // Busy times (typical) in nanoseconds.
  uint64_t programNs = 0;  // one byte (or one page for page-write parts)
  uint64_t sectorEraseNs = 0;
  uint64_t blockEraseNs = 0;
  uint64_t chipEraseNs = 0;

  uint16_t flashId() const { return static_cast<uint16_t>(device << 8 | manufacturer); }
};

// The catalogue rows, in a fixed order.
const std::vector<FlashPartInfo>& FlashCatalogue();

// The row with this name (case-insensitive), or null.
const FlashPartInfo* FindFlashPart(const std::string& name);

// Erase sectors of a part as (start offset, length), ascending.
struct FlashRegion {
  uint32_t start;
  uint32_t length;
};
std::vector<FlashRegion> SectorRegions(const FlashPartInfo& info);

}  // namespace sim

#endif
