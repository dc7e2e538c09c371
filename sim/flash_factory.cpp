#include "sim/flash_factory.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/flash_fwh.h"
#include "sim/flash_jedec.h"
#include "sim/flash_page.h"
#include "sim/flash_sdp.h"
#include "sim/ktx_firmware.h"
#include "sim/rom_flash.h"

namespace sim {

using nlohmann::json;

namespace {

std::vector<json> OneOrMany(const json& v) {
  if (v.is_array()) return std::vector<json>(v.begin(), v.end());
  return {v};
}

std::string RecipeText(const json& v, const std::string& where) {
  if (!v.is_string()) throw ProfileError(where + ": must be a string");
  return v.get<std::string>();
}

std::vector<uint8_t> RecipeHex(const json& v, const std::string& where) {
  const std::string s = RecipeText(v, where);
  if (s.size() % 2 != 0) throw ProfileError(where + ": hexadecimal digit pairs");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(ProfileUnsigned(json("0x" + s.substr(i, 2)), where, 0xFF)));
  }
  return out;
}

std::string Release(const json& v, const std::string& where) {
  const std::string r = RecipeText(v, where);
  if (r.size() != 3) throw ProfileError(where + ": three characters, such as \"105\"");
  return r;
}

}  // namespace

std::vector<uint8_t> BiosImageFromRecipe(const json& recipe, ImageRecipe spec, const std::string& w,
                                         const json* firmware) {
  CheckKeys(
      recipe, w,
      {"seed", "tag", "identity", "mac", "checksum", "fixChecksum", "records", "firmwareRecords"});
  const size_t size = spec.size;
  if (recipe.contains("seed"))
    spec.seed = static_cast<uint32_t>(ProfileUnsigned(recipe["seed"], w + ".seed", 0xFFFFFFFF));
  ImageEdits& e = spec.edits;
  if (recipe.contains("tag")) {
    for (const json& t : OneOrMany(recipe["tag"])) {
      CheckKeys(t, w + ".tag", {"at", "version", "release"});
      TagRecord r;
      r.at = static_cast<uint32_t>(
          ProfileUnsigned(t.value("at", json(0xE000)), w + ".tag.at", 0xFFFF));
      r.versionId = static_cast<uint32_t>(
          ProfileUnsigned(t.value("version", json(0)), w + ".tag.version", 0xFFFFFFFF));
      if (t.contains("release")) r.release = Release(t["release"], w + ".tag.release");
      e.tags.push_back(r);
    }
  }
  if (recipe.contains("identity")) {
    for (const json& t : OneOrMany(recipe["identity"])) {
      CheckKeys(t, w + ".identity", {"fileOffset", "version", "release"});
      if (!t.contains("fileOffset")) throw ProfileError(w + ".identity: needs \"fileOffset\"");
      IdentityBytes r;
      r.fileOffset =
          ProfileUnsigned(t.value("fileOffset", json(0)), w + ".identity.fileOffset", size - 1);
      r.versionId = static_cast<uint32_t>(
          ProfileUnsigned(t.value("version", json(0)), w + ".identity.version", 0xFFFFFFFF));
      if (t.contains("release")) r.release = Release(t["release"], w + ".identity.release");
      e.identities.push_back(r);
    }
  }
  if (recipe.contains("mac")) {
    for (const json& m : OneOrMany(recipe["mac"])) {
      CheckKeys(m, w + ".mac", {"at", "code", "length"});
      MacRecord r;
      r.at = static_cast<uint32_t>(
          ProfileUnsigned(m.value("at", json(kDefaultMacRecordAt)), w + ".mac.at", 0xFFFF));
      if (m.contains("code")) r.code = RecipeHex(m["code"], w + ".mac.code");
      if (m.contains("length"))
        r.length = static_cast<uint8_t>(ProfileUnsigned(m["length"], w + ".mac.length", 0xFF));
      else if (r.code.size() > 251)
        throw ProfileError(w + ".mac.code: longer than a length byte can say");
      e.macs.push_back(r);
    }
  }
  if (recipe.contains("checksum")) {
    for (const json& c : OneOrMany(recipe["checksum"])) {
      CheckKeys(c, w + ".checksum", {"at"});
      if (!c.contains("at")) throw ProfileError(w + ".checksum: needs \"at\"");
      e.checksumRecords.push_back(
          static_cast<uint32_t>(ProfileUnsigned(c["at"], w + ".checksum.at", 0xFFFF)));
    }
  }
  if (recipe.contains("records")) {
    if (!recipe["records"].is_array()) throw ProfileError(w + ".records: must be a list");
    for (size_t i = 0; i < recipe["records"].size(); ++i)
      e.firmware.push_back(
          ParseFirmwareRecord(recipe["records"][i], w + ".records[" + std::to_string(i) + "]"));
  }
  // The firmware's own records, as the BIOS in the flash carries them (the
  // firmware puts them into the BIOS segment at boot in any case).
  if (recipe.contains("firmwareRecords") &&
      ProfileBool(recipe["firmwareRecords"], w + ".firmwareRecords")) {
    if (firmware == nullptr || firmware->is_null())
      throw ProfileError(w + ".firmwareRecords: the profile has no \"firmware\" section");
    for (const FirmwareRecord& r : ParseFirmwareRecords(*firmware)) e.firmware.push_back(r);
  }
  if (recipe.contains("fixChecksum"))
    e.fixChecksum = static_cast<uint32_t>(
        ProfileUnsigned(recipe["fixChecksum"], w + ".fixChecksum", 0xFFFFFFFF));
  try {
    return BuildBiosImage(spec);
  } catch (const std::invalid_argument& ex) {
    throw ProfileError(w + ": " + ex.what());
  }
}

namespace {

// "contents": {"image": {...}}: a generated image with records, for a board
// whose running BIOS must carry them.
std::vector<uint8_t> ImageFromRecipe(const json& recipe, const MachineContext& ctx, size_t size) {
  ImageRecipe spec;
  spec.size = size;
  spec.sizeCode = ctx.profile != nullptr ? ctx.profile->sizeCode : '3';
  spec.typeByte = ctx.profile != nullptr ? ctx.profile->typeByte : '0';
  return BiosImageFromRecipe(recipe, spec, "flash.contents.image",
                             ctx.profile != nullptr ? &ctx.profile->firmware : nullptr);
}

// "contents": {"file": "NAME"}: an image file, for instance one that
// promburn-image made; a relative name is found beside the profile file.
std::vector<uint8_t> ImageFromFile(const json& name, const MachineContext& ctx, size_t size) {
  const std::string where = "flash.contents.file";
  std::filesystem::path path = RecipeText(name, where);
  if (path.is_relative() && ctx.profile != nullptr && !ctx.profile->baseDir.empty())
    path = std::filesystem::path(ctx.profile->baseDir) / path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ProfileError(where + ": cannot read " + path.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() != size)
    throw ProfileError(where + ": " + path.string() + " holds " + std::to_string(bytes.size()) +
                       " bytes but the part holds " + std::to_string(size));
  return bytes;
}

}  // namespace

std::vector<uint8_t> InitialFlashContents(const json& flash, const MachineContext& ctx,
                                          size_t size) {
  std::string contents = "bios";
  if (flash.contains("contents")) {
    const json& c = flash["contents"];
    if (c.is_object()) {
      CheckKeys(c, "flash.contents", {"image", "file"});
      if (c.contains("image") == c.contains("file"))
        throw ProfileError("flash.contents: give \"image\" or \"file\"");
      return c.contains("image") ? ImageFromRecipe(c["image"], ctx, size)
                                 : ImageFromFile(c["file"], ctx, size);
    }
    if (!c.is_string())
      throw ProfileError(
          "flash.contents: must be \"bios\", \"blank\", {\"image\": ...} or {\"file\": ...}");
    contents = c.get<std::string>();
  }
  if (contents != "blank" && contents != "bios")
    throw ProfileError("flash.contents: must be \"bios\" or \"blank\", not \"" + contents + "\"");
  if (contents == "blank" || ctx.checkingProfile) return std::vector<uint8_t>(size, 0xFF);
  uint8_t sizeCode = ctx.profile != nullptr ? ctx.profile->sizeCode : '3';
  uint8_t typeByte = ctx.profile != nullptr ? ctx.profile->typeByte : '0';
  return GenerateBiosImage(size, sizeCode, typeByte, 1);
}

std::unique_ptr<FlashModel> MakeFlashModel(const FlashPartInfo& info, Clock& clock,
                                           const FlashFaults& faults) {
  std::unique_ptr<FlashModel> part;
  switch (info.kind) {
    case FlashKind::kJedec:
      part = std::make_unique<JedecFlash>(info, clock, faults);
      break;
    case FlashKind::kFirmwareHub:
      part = std::make_unique<FirmwareHubFlash>(info, clock, faults);
      break;
    case FlashKind::kSectorProtected:
      part = std::make_unique<SectorProtectedFlash>(info, clock, faults);
      break;
    case FlashKind::kPageWrite:
      part = std::make_unique<PageWriteFlash>(info, clock, faults);
      break;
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
  if (j.contains("toggleStuck"))
    f.toggleStuck = ProfileBool(j["toggleStuck"], where + ".toggleStuck");
  if (j.contains("lockStuck")) f.lockStuck = ProfileBool(j["lockStuck"], where + ".lockStuck");
  if (j.contains("stuckByte"))
    f.stuckByte =
        static_cast<int64_t>(ProfileUnsigned(j["stuckByte"], where + ".stuckByte", info.size - 1));
  if (j.contains("readBackWrongAt"))
    f.readBackWrongAt = static_cast<int64_t>(
        ProfileUnsigned(j["readBackWrongAt"], where + ".readBackWrongAt", info.size - 1));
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
  CheckKeys(flash, "flash", {"part", "size", "contents", "faults", "dataProtection"});
  if (!flash["part"].is_string()) throw ProfileError("flash.part: must be a catalogue name");
  const std::string name = flash["part"].get<std::string>();
  const FlashPartInfo* info = FindFlashPart(name);
  if (info == nullptr) {
    std::string known;
    for (const FlashPartInfo& row : FlashCatalogue())
      known += std::string(known.empty() ? "" : ", ") + row.name;
    throw ProfileError("flash.part: unknown part \"" + name + "\" (known: " + known + ")");
  }
  if (flash.contains("size") &&
      ProfileUnsigned(flash["size"], "flash.size", 16u << 20) != info->size) {
    throw ProfileError("flash.size: the " + std::string(info->name) + " holds " +
                       std::to_string(info->size) + " bytes");
  }
  FlashFaults faults;
  if (flash.contains("faults")) faults = ParseFlashFaults(flash["faults"], *info);
  std::unique_ptr<FlashModel> part = MakeFlashModel(*info, ctx.clock, faults);
  if (flash.contains("dataProtection")) {
    if (info->kind != FlashKind::kPageWrite)
      throw ProfileError("flash.dataProtection: the " + std::string(info->name) +
                         " is not a page-write part");
    static_cast<PageWriteFlash&>(*part).setDataProtection(
        ProfileBool(flash["dataProtection"], "flash.dataProtection"));
  }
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
