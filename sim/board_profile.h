// Board profiles: which devices a simulated board has and how they behave.
//
// A profile is a JSON object (sim/profiles/NAME.json are built in; a file
// can be given instead). Top-level keys: "description", "cpu", "bios",
// "chipset", "flash", "dos", "keyboardController", "systemControlPort",
// "firmware". Unknown keys
// are an error, so a typo shows. "chipset", "flash" and "firmware" are
// checked in full by the device factories when a Machine is built from the
// profile; ParseBoardProfile checks them as well by building them once.
#ifndef PROMBURN_SIM_BOARD_PROFILE_H
#define PROMBURN_SIM_BOARD_PROFILE_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/dos_model.h"

namespace sim {

// A profile that cannot be used; the message says where and why.
struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct BoardProfile {
  std::string name;     // built-in name or file path
  std::string baseDir;  // a profile file's folder (for the files it names); else empty
  std::string description;
  bool v86 = false;            // "cpu": {"v86": true} - a memory manager runs DOS in V86 mode
  uint8_t sizeCode = '3';      // "bios": {"sizeCode": "3"}
  uint8_t typeByte = '0';      // "bios": {"typeByte": "0"}
  bool kbcInputStuck = false;  // "keyboardController": {"faults": {"inputBufferStuck": true}}
  // "systemControlPort": {"faults": {"refreshToggleStuck": true}}: port 61h
  // bit 4 never changes.
  bool refreshToggleStuck = false;
  DosFaults dosFaults;       // "dos": {"faults": {...}}
  DosMemorySetup dosMemory;  // "dos": {"xms": ..., "xmsKilobytes": ...}
  nlohmann::json chipset;    // null: no PCI bus at all
  nlohmann::json flash;      // null: an empty socket
  nlohmann::json firmware;   // null: no firmware flash service
  nlohmann::json raw;        // the whole profile as given
};

// Parses and checks a profile text; throws ProfileError. name is used in
// messages and kept in the profile; a file the profile names (its flash
// contents) is looked for in baseDir when its name is relative (empty: the
// current folder).
BoardProfile ParseBoardProfile(const std::string& text, const std::string& name,
                               const std::string& baseDir = "");
// A built-in profile by name; throws ProfileError for an unknown name.
BoardProfile LoadBuiltinProfile(const std::string& name);
// A built-in name, or else a file path; throws ProfileError.
BoardProfile LoadBoardProfile(const std::string& nameOrPath);

struct BuiltinProfileInfo {
  std::string name;
  std::string description;
};
// Every built-in profile, in name order.
std::vector<BuiltinProfileInfo> ListBuiltinProfiles();

// Helpers for the section parsers (also used by the device factories).
// Throws ProfileError naming the section when obj has a key not in allowed.
void CheckKeys(const nlohmann::json& obj, const std::string& section,
               const std::vector<std::string>& allowed);
// An unsigned integer (a JSON number, or a string in decimal or with 0x /
// trailing h for hex) no larger than max.
uint64_t ProfileUnsigned(const nlohmann::json& value, const std::string& where, uint64_t max);
bool ProfileBool(const nlohmann::json& value, const std::string& where);

}  // namespace sim

#endif
