#include "sim/board_profile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/builtin_profiles.h"
#include "sim/chipset_factory.h"
#include "sim/device.h"
#include "sim/flash_factory.h"
#include "sim/ktx_firmware.h"
#include "sim/machine.h"
#include "sim/machine_context.h"

namespace sim {

using nlohmann::json;

void CheckKeys(const json& obj, const std::string& section,
               const std::vector<std::string>& allowed) {
  if (!obj.is_object()) throw ProfileError(section + ": must be an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const std::string& a : allowed) known = known || a == it.key();
    if (!known) throw ProfileError(section + ": unknown key \"" + it.key() + "\"");
  }
}

uint64_t ProfileUnsigned(const json& value, const std::string& where, uint64_t max) {
  uint64_t v = 0;
  if (value.is_number_unsigned()) {
    v = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) throw ProfileError(where + ": must not be negative");
    v = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_string()) {
    std::string s = value.get<std::string>();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      s = s.substr(2);
      base = 16;
    } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) {
      s.pop_back();
      base = 16;
    }
    if (s.empty()) throw ProfileError(where + ": not a number");
    for (char c : s) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : 99;
      if (d >= base)
        throw ProfileError(where + ": not a number: \"" + value.get<std::string>() + "\"");
      if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
        throw ProfileError(where + ": number too large");
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  } else {
    throw ProfileError(where + ": must be a number");
  }
  if (v > max)
    throw ProfileError(where + ": value " + std::to_string(v) + " is larger than " +
                       std::to_string(max));
  return v;
}

bool ProfileBool(const json& value, const std::string& where) {
  if (!value.is_boolean()) throw ProfileError(where + ": must be true or false");
  return value.get<bool>();
}

namespace {

// A BIOS byte that the BIOS holds as a character: a one-character string
// ("3") or a hex string ("0x33", "33h"). A JSON number is refused: 3 would
// be byte 03h where the character "3" (33h) was almost always meant. Other
// strings would be ambiguous ("33": the digits or the number?) and are
// refused as well.
uint8_t BiosByte(const json& value, const std::string& where) {
  if (!value.is_string())
    throw ProfileError(where + ": a character in quotes (\"3\") or a hex byte (\"0x33\"), not " +
                       value.dump());
  const std::string s = value.get<std::string>();
  if (s.size() == 1) return static_cast<uint8_t>(s[0]);
  bool hex = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ||
             (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'));
  if (!hex)
    throw ProfileError(where + ": a character in quotes (\"3\") or a hex byte (\"0x33\", \"33h\")");
  return static_cast<uint8_t>(ProfileUnsigned(value, where, 0xFF));
}

void ParseDosFaults(const json& faults, DosFaults* out) {
  CheckKeys(faults, "dos.faults",
            {"readFailAt", "shortReadAt", "openFailAt", "diskFullAfter", "createFails",
             "deleteFailAt", "renameFailAt", "allocFails", "allocFailAt", "resizeFails",
             "seekFailAt", "xmsAllocFails", "ctrlCAt", "criticalErrorAt"});
  if (faults.contains("readFailAt"))
    out->readFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["readFailAt"], "dos.faults.readFailAt", 0xFFFFFFFF));
  if (faults.contains("openFailAt"))
    out->openFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["openFailAt"], "dos.faults.openFailAt", 0xFFFFFFFF));
  if (faults.contains("shortReadAt"))
    out->shortReadAt = static_cast<unsigned>(
        ProfileUnsigned(faults["shortReadAt"], "dos.faults.shortReadAt", 0xFFFFFFFF));
  if (faults.contains("diskFullAfter"))
    out->diskFullAfter = static_cast<int64_t>(
        ProfileUnsigned(faults["diskFullAfter"], "dos.faults.diskFullAfter", 0xFFFFFFFF));
  if (faults.contains("createFails"))
    out->createFails = ProfileBool(faults["createFails"], "dos.faults.createFails");
  if (faults.contains("deleteFailAt"))
    out->deleteFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["deleteFailAt"], "dos.faults.deleteFailAt", 0xFFFFFFFF));
  if (faults.contains("renameFailAt"))
    out->renameFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["renameFailAt"], "dos.faults.renameFailAt", 0xFFFFFFFF));
  if (faults.contains("allocFails"))
    out->allocFails = ProfileBool(faults["allocFails"], "dos.faults.allocFails");
  if (faults.contains("resizeFails"))
    out->resizeFails = ProfileBool(faults["resizeFails"], "dos.faults.resizeFails");
  if (faults.contains("allocFailAt"))
    out->allocFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["allocFailAt"], "dos.faults.allocFailAt", 0xFFFFFFFF));
  if (faults.contains("seekFailAt"))
    out->seekFailAt = static_cast<unsigned>(
        ProfileUnsigned(faults["seekFailAt"], "dos.faults.seekFailAt", 0xFFFFFFFF));
  if (faults.contains("xmsAllocFails"))
    out->xmsAllocFails = ProfileBool(faults["xmsAllocFails"], "dos.faults.xmsAllocFails");
  if (faults.contains("ctrlCAt"))
    out->ctrlCAt =
        static_cast<unsigned>(ProfileUnsigned(faults["ctrlCAt"], "dos.faults.ctrlCAt", 0xFFFFFFFF));
  if (faults.contains("criticalErrorAt"))
    out->criticalErrorAt = static_cast<unsigned>(
        ProfileUnsigned(faults["criticalErrorAt"], "dos.faults.criticalErrorAt", 0xFFFFFFFF));
}

// A device section whose one fault is a flag: {"faults": {"<fault>": true}}.
// false when the section or the fault is absent.
bool DeviceFault(const json& profile, const std::string& device, const std::string& fault) {
  if (!profile.contains(device)) return false;
  const json& d = profile[device];
  CheckKeys(d, device, {"faults"});
  if (!d.contains("faults")) return false;
  CheckKeys(d["faults"], device + ".faults", {fault});
  if (!d["faults"].contains(fault)) return false;
  return ProfileBool(d["faults"][fault], device + ".faults." + fault);
}

// Builds the flash part and the chipset once on a scratch context, so that a
// bad section shows when the profile is loaded rather than when it is used.
void CheckDeviceSections(const BoardProfile& p) {
  Clock clock;
  Trace trace;
  CpuState cpu;
  MachineContext ctx{clock, trace, cpu, [] {}, nullptr, &p};
  ctx.checkingProfile = true;
  std::unique_ptr<FlashPart> flash;
  if (!p.flash.is_null()) flash = MakeFlashPart(p.flash, ctx);
  ctx.flash = flash.get();
  ChipsetParts chipset = MakeChipset(p.chipset, ctx);
  (void)chipset;
  if (!p.firmware.is_null()) (void)ParseKtxFirmware(p.firmware, flash.get());
}

}  // namespace

BoardProfile ParseBoardProfile(const std::string& text, const std::string& name,
                               const std::string& baseDir) {
  BoardProfile p;
  p.name = name;
  p.baseDir = baseDir;
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    // parse_error, and out_of_range for a number no double holds (1e400)
    throw ProfileError(name + ": not valid JSON: " + e.what());
  }
  try {
    CheckKeys(j, "profile",
              {"description", "cpu", "bios", "chipset", "flash", "dos", "keyboardController",
               "systemControlPort", "firmware"});
    p.raw = j;
    if (j.contains("description")) {
      if (!j["description"].is_string()) throw ProfileError("description: must be a string");
      p.description = j["description"].get<std::string>();
    }
    if (j.contains("cpu")) {
      CheckKeys(j["cpu"], "cpu", {"v86"});
      if (j["cpu"].contains("v86")) p.v86 = ProfileBool(j["cpu"]["v86"], "cpu.v86");
    }
    if (j.contains("bios")) {
      CheckKeys(j["bios"], "bios", {"sizeCode", "typeByte"});
      if (j["bios"].contains("sizeCode"))
        p.sizeCode = BiosByte(j["bios"]["sizeCode"], "bios.sizeCode");
      if (j["bios"].contains("typeByte"))
        p.typeByte = BiosByte(j["bios"]["typeByte"], "bios.typeByte");
    }
    if (j.contains("dos")) {
      const json& d = j["dos"];
      CheckKeys(d, "dos", {"faults", "xms", "xmsKilobytes"});
      if (d.contains("faults")) ParseDosFaults(d["faults"], &p.dosFaults);
      if (d.contains("xms")) p.dosMemory.xms = ProfileBool(d["xms"], "dos.xms");
      if (d.contains("xmsKilobytes"))
        p.dosMemory.xmsKilobytes =
            static_cast<uint32_t>(ProfileUnsigned(d["xmsKilobytes"], "dos.xmsKilobytes", 0xFFFF));
    }
    p.kbcInputStuck = DeviceFault(j, "keyboardController", "inputBufferStuck");
    p.refreshToggleStuck = DeviceFault(j, "systemControlPort", "refreshToggleStuck");
    if (j.contains("chipset")) p.chipset = j["chipset"];
    if (j.contains("flash")) p.flash = j["flash"];
    if (j.contains("firmware")) p.firmware = j["firmware"];
    CheckDeviceSections(p);
  } catch (const ProfileError& e) {
    throw ProfileError(name + ": " + e.what());
  } catch (const json::exception& e) {
    throw ProfileError(name + ": " + e.what());
  }
  return p;
}

BoardProfile LoadBuiltinProfile(const std::string& name) {
  for (int i = 0; i < kBuiltinProfileCount; ++i)
    if (name == kBuiltinProfiles[i].name) return ParseBoardProfile(kBuiltinProfiles[i].json, name);
  throw ProfileError("no built-in board profile named \"" + name + "\" (see --boards)");
}

BoardProfile LoadBoardProfile(const std::string& nameOrPath) {
  for (int i = 0; i < kBuiltinProfileCount; ++i)
    if (nameOrPath == kBuiltinProfiles[i].name) return LoadBuiltinProfile(nameOrPath);
  std::ifstream in(nameOrPath, std::ios::binary);
  if (!in)
    throw ProfileError("no built-in board profile and no file named \"" + nameOrPath +
                       "\" (see --boards)");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string dir = std::filesystem::path(nameOrPath).parent_path().string();
  return ParseBoardProfile(ss.str(), nameOrPath, dir.empty() ? "." : dir);
}

std::vector<BuiltinProfileInfo> ListBuiltinProfiles() {
  std::vector<BuiltinProfileInfo> out;
  for (int i = 0; i < kBuiltinProfileCount; ++i) {
    std::string description;
    try {
      description = json::parse(kBuiltinProfiles[i].json).value("description", "");
    } catch (const json::exception&) {
      description = "(not valid JSON)";
    }
    out.push_back({kBuiltinProfiles[i].name, description});
  }
  return out;
}

}  // namespace sim
