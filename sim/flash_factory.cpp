#include "sim/flash_factory.h"

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/rom_flash.h"

namespace sim {

using nlohmann::json;

std::vector<uint8_t> InitialFlashContents(const json& flash, const MachineContext& ctx, size_t size) {
  std::string contents = "bios";
  if (flash.contains("contents")) {
    if (!flash["contents"].is_string()) throw ProfileError("flash.contents: must be \"bios\" or \"blank\"");
    contents = flash["contents"].get<std::string>();
  }
  if (contents == "blank") return std::vector<uint8_t>(size, 0xFF);
  if (contents != "bios") throw ProfileError("flash.contents: must be \"bios\" or \"blank\", not \"" + contents + "\"");
  uint8_t sizeCode = ctx.profile != nullptr ? ctx.profile->sizeCode : '3';
  uint8_t typeByte = ctx.profile != nullptr ? ctx.profile->typeByte : '0';
  return GenerateBiosImage(size, sizeCode, typeByte, 1);
}

std::unique_ptr<FlashPart> MakeFlashPart(const json& flash, MachineContext& ctx) {
  if (!flash.is_object()) throw ProfileError("flash: must be an object");
  if (flash.contains("part"))
    throw ProfileError("flash.part: unknown part \"" + flash["part"].dump() + "\"");
  if (!flash.contains("model")) throw ProfileError("flash: needs \"part\" or \"model\"");
  if (!flash["model"].is_string() || flash["model"].get<std::string>() != "rom")
    throw ProfileError("flash.model: unknown model " + flash["model"].dump());
  CheckKeys(flash, "flash", {"model", "size", "contents", "faults"});
  if (!flash.contains("size")) throw ProfileError("flash: a \"rom\" needs \"size\"");
  uint64_t size = ProfileUnsigned(flash["size"], "flash.size", 16u << 20);
  if (size < 0x10000 || (size & (size - 1)) != 0)
    throw ProfileError("flash.size: must be a power of two from 65536 to 16777216");
  if (flash.contains("faults")) {
    CheckKeys(flash["faults"], "flash.faults", {});  // a plain ROM has none
  }
  return std::make_unique<RomFlash>(InitialFlashContents(flash, ctx, static_cast<size_t>(size)));
}

}  // namespace sim
