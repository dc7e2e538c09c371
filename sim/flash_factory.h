// Builds the flash part of a board from the profile's "flash" section:
//   {"model": "rom", "size": 524288, "contents": "bios" | "blank"}
// "size" is a power of two from 64 KB to 16 MB; "contents" defaults to
// "bios", a generated image carrying the profile's size code and type byte.
#ifndef PROMBURN_SIM_FLASH_FACTORY_H
#define PROMBURN_SIM_FLASH_FACTORY_H

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/device.h"
#include "sim/machine_context.h"

namespace sim {

// Throws ProfileError for a section it cannot build.
std::unique_ptr<FlashPart> MakeFlashPart(const nlohmann::json& flashSection, MachineContext& ctx);

// The initial cells that "contents" asks for, of the given size.
std::vector<uint8_t> InitialFlashContents(const nlohmann::json& flashSection,
                                          const MachineContext& ctx, size_t size);

}  // namespace sim

#endif
