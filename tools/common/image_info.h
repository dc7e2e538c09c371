// What promburn-image prints about an image: its info report and the state
// of its boot-block checksum.
#ifndef PROMBURN_TOOLS_COMMON_IMAGE_INFO_H
#define PROMBURN_TOOLS_COMMON_IMAGE_INFO_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Where the checksum field of the 64 KB bank is and whether the boot-block
// sum over bootBlock bytes is 0; returns whether it is.
bool PrintChecksum(std::FILE* out, const uint8_t* bank, uint32_t bootBlock);

// The info report of an image read from path: size, top bank, size code,
// type byte, records and, given a boot block size, the checksum.
void PrintImageInfo(std::FILE* out, const std::string& path, const std::vector<uint8_t>& image,
                    std::optional<uint32_t> bootBlock);

}  // namespace tools

#endif
