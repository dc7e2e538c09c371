// Builds the flash part of a board from the profile's "flash" section:
//   {"part": "<catalogue name>", "contents": "bios" | "blank", "faults": {...}}
//   a page-write part also takes "dataProtection": true (the default) or
//   false, its software data protection at power-up
//   {"model": "rom", "size": 524288, "contents": "bios" | "blank"}
// A catalogue part (sim/flash_catalogue.h) gets the command machine of its
// kind; its size is the part's own ("size" may repeat it, and must then
// agree). A "rom" is a plain ROM of any power-of-two size from 64 KB to
// 16 MB and has no faults. "contents" defaults to "bios", a generated image
// carrying the profile's size code and type byte. It can also be
//   {"file": "BOARD.ROM"}   an image file of the part's size (beside the
//                           profile file when the name is relative)
//   {"image": {             a generated image with records in its top bank
//      "seed": 1,
//      "tag": {"at": "0xE000", "version": "0x4B545831", "release": "105"},
//      "identity": {"fileOffset": "0x1234", "version": "...", "release": "..."},
//      "mac": {"at": "0xE020", "code": "0010DC123456", "length": 10},
//      "checksum": {"at": "0xE040"},            a "$BCS" record
//      "records": [firmware records, as in sim/ktx_firmware.h],
//      "firmwareRecords": true,                 the firmware section's records too
//      "fixChecksum": "0x10000"}}               boot block size to fix it for
//   ("tag", "identity", "mac" and "checksum" may also be lists; "at" is a
//   bank offset, by default E000h for the tag and E020h for the MAC record.)
//
// Faults a part can be given ("faults": {...}); each is refused by a part
// that cannot have it:
//   "eraseHangs": true        every erase stays busy for ever, cells unchanged
//   "toggleStuck": true       after the first program or erase the part never
//                             reports ready again (DQ6 toggles, FWH bit 7 stays 0)
//   "stuckByte": N            the cell at part offset N never programs
//   "lockStuck": true         lock registers stay locked (parts with locks)
//   "statusError": "erase" | "program" | "vppLow"
//                             a firmware hub reports that error and changes nothing
//   "readBackWrongAt": N      the byte at part offset N reads back with bit 0 inverted
#ifndef PROMBURN_SIM_FLASH_FACTORY_H
#define PROMBURN_SIM_FLASH_FACTORY_H

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/bios_image.h"
#include "sim/device.h"
#include "sim/flash_catalogue.h"
#include "sim/flash_model.h"
#include "sim/machine_context.h"

namespace sim {

// Throws ProfileError for a section it cannot build.
std::unique_ptr<FlashPart> MakeFlashPart(const nlohmann::json& flashSection, MachineContext& ctx);

// The command machine of a catalogue part, with erased cells.
std::unique_ptr<FlashModel> MakeFlashModel(const FlashPartInfo& info, Clock& clock,
                                           const FlashFaults& faults = {});

// The "faults" object of a flash section for this part. Throws ProfileError.
FlashFaults ParseFlashFaults(const nlohmann::json& faults, const FlashPartInfo& info);

// A generated image from an image recipe (the keys of "contents":
// {"image": ...} above) over the size, codes and seed in spec; where names
// the recipe in errors, firmware is the profile's "firmware" section that
// "firmwareRecords" takes its records from (null: none). Throws
// ProfileError.
std::vector<uint8_t> BiosImageFromRecipe(const nlohmann::json& recipe, ImageRecipe spec,
                                         const std::string& where,
                                         const nlohmann::json* firmware = nullptr);

// The initial cells that "contents" asks for, of the given size.
std::vector<uint8_t> InitialFlashContents(const nlohmann::json& flashSection,
                                          const MachineContext& ctx, size_t size);

}  // namespace sim

#endif
