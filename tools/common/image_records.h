// The records that the program looks for in a ROM image, found the way the
// program finds them. New record kinds are added to the table in
// image_records.cpp.
#ifndef PROMBURN_TOOLS_COMMON_IMAGE_RECORDS_H
#define PROMBURN_TOOLS_COMMON_IMAGE_RECORDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bios_image.h"

namespace tools {

// The image layout is the generator's: one definition for sim/ and tools/.
using sim::kBankSize;
using sim::kDefaultChecksumField;
using sim::kSizeCodeOffset;
using sim::kTypeByteOffset;

struct ImageRecord {
  std::string kind;         // "$BCS", "$MA", "_TG_", ...
  uint32_t bankOffset = 0;  // offset in the top bank
  uint64_t fileOffset = 0;
  std::string detail;  // one line, human readable
};

// The top bank: the last 64 KB of the image. Images shorter than that have
// none (topBankStart returns false).
bool TopBankStart(uint64_t imageSize, uint64_t* start);

// Every record kind that the table knows, in the top bank, in table order.
std::vector<ImageRecord> FindImageRecords(const std::vector<uint8_t>& image);

}  // namespace tools

#endif
