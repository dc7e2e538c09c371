// Generated BIOS images for boards and tests: deterministic for a given size,
// codes and seed, with a plausible layout (compressed-module-like banks with
// erased gaps, a boot block with code-like bytes and a far jump at the reset
// vector) and the two bytes the program reads from the running BIOS:
// the size code at offset F479h and the type byte at F409h of the top 64 KB.
// The image holds none of the signatures the program searches for.
#ifndef PROMBURN_SIM_BIOS_IMAGE_H
#define PROMBURN_SIM_BIOS_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

constexpr uint32_t kSizeCodeOffset = 0xF479;  // within the top 64 KB
constexpr uint32_t kTypeByteOffset = 0xF409;

// size: a multiple of 64 KB (at least 64 KB).
std::vector<uint8_t> GenerateBiosImage(size_t size, uint8_t sizeCode, uint8_t typeByte,
                                       uint32_t seed = 1);

}  // namespace sim

#endif
