#include "sim/flash_factory.h"

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/flash_fwh.h"
#include "sim/flash_jedec.h"
#include "sim/flash_page.h"
#include "sim/flash_sdp.h"
#include "sim/rom_flash.h"

namespace sim {

using nlohmann::json;

std::vector<uint8_t> InitialFlashContents(const json& flash, const MachineContext& ctx, size_t size) {
  std::string contents = "bios";
  if (flash.contains("contents")) {
    if (!flash["contents"].is_string()) throw ProfileError("flash.contents: must be \"bios\" or \"blank\"");
    contents = flash["contents"].get<std::string>();
  }
  if (contents != "blank" && contents != "bios")
    throw ProfileError("flash.contents: must be \"bios\" or \"blank\", not \"" + contents + "\"");
  if (contents == "blank" || ctx.checkingProfile) return std::vector<uint8_t>(size, 0xFF);
  uint8_t sizeCode = ctx.profile != nullptr ? ctx.profile->sizeCode : '3';
  uint8_t typeByte = ctx.profile != nullptr ? ctx.profile->typeByte : '0';
  return GenerateBiosImage(size, sizeCode, typeByte, 1);
}

std::unique_ptr<FlashModel> MakeFlashModel(const FlashPartInfo& info, Clock& clock, const FlashFaults& faults) {
  std::unique_ptr<FlashModel> part;
  switch (info.kind) {
    case FlashKind::kJedec: part = std::make_unique<JedecFlash>(info, clock, faults); break;
    case FlashKind::kFirmwareHub: part = std::make_unique<FirmwareHubFlash>(info, clock, faults); break;
    case FlashKind::kSectorProtected: part = std::make_unique<SectorProtectedFlash>(info, clock, faults); break;
    case FlashKind::kPageWrite: part = std::make_unique<PageWriteFlash>(info, clock, faults); break;
  }
  part->reset();
  return part;
}

FlashFaults ParseFlashFaults(const json& j, const FlashPartInfo& info) {
  FlashFaults f;
  if (!j.is_object()) throw ProfileError("flash.faults: must be an object");
  const std::string where = "flash.faults";
  const bool hasLocks = info.lockBlockSize != 0;
  const bool isFwh = info.kind == FlashKind::kFirmwareHub;
  const bool erases = info.kind != FlashKind::kPageWrite;  // a page-write part has no erase command
  std::vector<std::string> allowed = {"toggleStuck", "stuckByte", "readBackWrongAt"};
  if (erases) allowed.push_back("eraseHangs");
  if (hasLocks) allowed.push_back("lockStuck");
  if (isFwh) allowed.push_back("statusError");
  CheckKeys(j, where + " of " + info.name, allowed);

  if (j.contains("eraseHangs")) f.eraseHangs = ProfileBool(j["eraseHangs"], where + ".eraseHangs");
  if (j.contains("toggleStuck")) f.toggleStuck = ProfileBool(j["toggleStuck"], where + ".toggleStuck");
  if (j.contains("lockStuck")) f.lockStuck = ProfileBool(j["lockStuck"], where + ".lockStuck");
  if (j.contains("stuckByte"))
    f.stuckByte = static_cast<int64_t>(ProfileUnsigned(j["stuckByte"], where + ".stuckByte", info.size - 1));
  if (j.contains("readBackWrongAt"))
    f.readBackWrongAt =
        static_cast<int64_t>(ProfileUnsigned(j["readBackWrongAt"], where + ".readBackWrongAt", info.size - 1));
  if (j.contains("statusError")) {
    const json& v = j["statusError"];
    std::string s = v.is_string() ? v.get<std::string>() : std::string();
    if (s == "erase") {
      f.statusError = FlashFaults::StatusError::kErase;
    } else if (s == "program") {
      f.statusError = FlashFaults::StatusError::kProgram;
    } else if (s == "vppLow") {
      f.statusError = FlashFaults::StatusError::kVppLow;
    } else {
      throw ProfileError(where + ".statusError: must be \"erase\", \"program\" or \"vppLow\"");
    }
  }
  return f;
}

namespace {

std::unique_ptr<FlashPart> MakeCataloguePart(const json& flash, MachineContext& ctx) {
  CheckKeys(flash, "flash", {"part", "size", "contents", "faults"});
  if (!flash["part"].is_string()) throw ProfileError("flash.part: must be a catalogue name");
  const std::string name = flash["part"].get<std::string>();
  const FlashPartInfo* info = FindFlashPart(name);
  if (info == nullptr) throw ProfileError("flash.part: unknown part \"" + name + "\"");
  if (flash.contains("size") && ProfileUnsigned(flash["size"], "flash.size", 16u << 20) != info->size) {
    throw ProfileError("flash.size: the " + std::string(info->name) + " holds " + std::to_string(info->size) +
                       " bytes");
  }
  FlashFaults faults;
  if (flash.contains("faults")) faults = ParseFlashFaults(flash["faults"], *info);
  std::unique_ptr<FlashModel> part = MakeFlashModel(*info, ctx.clock, faults);
  part->cells() = InitialFlashContents(flash, ctx, info->size);
  return part;
}

}  // namespace

std::unique_ptr<FlashPart> MakeFlashPart(const json& flash, MachineContext& ctx) {
  if (!flash.is_object()) throw ProfileError("flash: must be an object");
  if (flash.contains("part")) {
    if (flash.contains("model")) throw ProfileError("flash: give \"part\" or \"model\", not both");
    return MakeCataloguePart(flash, ctx);
  }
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
