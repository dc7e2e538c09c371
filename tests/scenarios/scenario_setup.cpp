#include "tests/scenarios/scenario_setup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/bios_image.h"
#include "sim/board_profile.h"
#include "sim/flash_factory.h"
#include "sim/machine.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scenario {

const char kStateFlashFile[] = "flash.bin";

namespace {

bool ReadWhole(const fs::path& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *bytes = s.str();
  return true;
}

bool IsProfilePath(const std::string& board) {
  return board.find('/') != std::string::npos ||
         (board.size() > 5 && board.compare(board.size() - 5, 5, ".json") == 0);
}

bool HexBytes(const std::string& text, Bytes* out, std::string* error) {
  Bytes bytes;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() % 2 != 0 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    *error = "\"" + text + "\" is not pairs of hex digits";
    return false;
  }
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16));
  *out = bytes;
  return true;
}

// A size code or type byte: one character ("3") or a hex number ("0x33").
// A byte the BIOS holds as a character: one character ("3"), or the byte
// as a number in a string ("0x33"). A JSON number is refused: 3 would be
// byte 03h where "3" was meant.
bool CodeByte(const json& v, const char* field, uint8_t* out, std::string* error) {
  if (v.is_string() && v.get<std::string>().size() == 1) {
    *out = static_cast<uint8_t>(v.get<std::string>()[0]);
    return true;
  }
  uint64_t n;
  if (!v.is_string() || !ParseNumber(v, &n) || n > 0xFF) {
    *error = std::string(field) +
             ": expected a character in quotes (\"3\") or a byte in a string (\"0x33\"), got " +
             v.dump();
    return false;
  }
  *out = static_cast<uint8_t>(n);
  return true;
}

}  // namespace

bool BoardArgument(const json& board, const std::string& sourceDir, const std::string& workDir,
                   std::string* argument, std::string* error) {
  if (board.is_object()) {
    json profile = board;
    // {"base": NAME, "patch": {...}}: a built-in board with a merge patch.
    if (board.contains("base")) {
      if (!board["base"].is_string() || board.size() > 2 ||
          (board.size() == 2 && !board.contains("patch"))) {
        *error = "a board {\"base\": NAME, \"patch\": {...}} has no other keys";
        return false;
      }
      try {
        profile = sim::LoadBuiltinProfile(board["base"].get<std::string>()).raw;
      } catch (const std::exception& e) {
        *error = e.what();
        return false;
      }
      if (board.contains("patch")) profile.merge_patch(board["patch"]);
    }
    std::string path = (fs::path(workDir) / "board.json").string();
    std::ofstream out(path);
    out << profile.dump(2);
    if (!out) {
      *error = "cannot write " + path;
      return false;
    }
    *argument = path;
    return true;
  }
  std::string name = board.get<std::string>();
  if (!IsProfilePath(name)) {
    *argument = name;
    return true;
  }
  if (!name.empty() && name[0] == '/') {
    *error = "a profile path in scenario data is relative to the source folder: " + name;
    return false;
  }
  *argument = (fs::path(sourceDir) / name).string();
  return true;
}

bool InitialFlash(const std::string& boardArgument, Bytes* cells, std::string* error) {
  try {
    sim::Machine machine(sim::LoadBoardProfile(boardArgument));
    machine.boot();
    cells->clear();
    if (sim::FlashPart* flash = machine.flash())
      cells->assign(flash->cells().begin(), flash->cells().end());
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

bool MakeFileContents(const FileSpec& spec, const std::string& sourceDir, Bytes* bytes,
                      std::string* error) {
  const json& how = spec.how;
  Bytes b;
  if (how.contains("sample")) {
    uint64_t size;
    if (!how["sample"].is_string() || !ParseSize(how["sample"].get<std::string>(), &size)) {
      *error = "sample: expected a size such as \"512K\"";
      return false;
    }
    if (size == 0 || size % 0x10000 != 0 || size > 0x1000000) {
      *error = "sample: the size is a multiple of 64K up to 16M";
      return false;
    }
    uint8_t sizeCode = '3', typeByte = '0';
    uint64_t seed = 1;
    if (how.contains("sizeCode") && !CodeByte(how["sizeCode"], "sizeCode", &sizeCode, error))
      return false;
    if (how.contains("typeByte") && !CodeByte(how["typeByte"], "typeByte", &typeByte, error))
      return false;
    if (how.contains("seed") && !ParseNumber(how["seed"], &seed)) {
      *error = "seed: expected a number";
      return false;
    }
    std::vector<uint8_t> image;
    if (how.contains("image")) {
      sim::ImageRecipe recipe;
      recipe.size = size;
      recipe.sizeCode = sizeCode;
      recipe.typeByte = typeByte;
      recipe.seed = static_cast<uint32_t>(seed);
      try {
        image = sim::BiosImageFromRecipe(how["image"], recipe, "image");
      } catch (const std::exception& e) {
        *error = e.what();
        return false;
      }
    } else {
      image = sim::GenerateBiosImage(size, sizeCode, typeByte, static_cast<uint32_t>(seed));
    }
    b.assign(image.begin(), image.end());
  } else if (how.contains("hex")) {
    if (!HexBytes(how["hex"].get<std::string>(), &b, error)) return false;
  } else if (how.contains("size")) {
    uint64_t size;
    if (!ParseNumber(how["size"], &size) &&
        !(how["size"].is_string() && ParseSize(how["size"].get<std::string>(), &size))) {
      *error = "size: expected a number";
      return false;
    }
    Bytes fill;
    if (!HexBytes(how.value("fill", "00"), &fill, error)) return false;
    if (fill.size() != 1) {
      *error = "fill is one byte";
      return false;
    }
    b.assign(size, fill[0]);
  } else if (how.contains("copyOf")) {
    std::string path = how["copyOf"].get<std::string>();
    if (path.empty()) {
      *error = "copyOf: empty path";
      return false;
    }
    // Absolute paths only for files that a Debian package installs.
    if (!path.empty() && path[0] == '/' && path.rfind("/usr/share/", 0) != 0) {
      *error = "copyOf: an absolute path must lie under /usr/share/: " + path;
      return false;
    }
    for (const fs::path& part : fs::path(path))
      if (part == "..") {
        *error = "copyOf: a path with \"..\" could leave its folder: " + path;
        return false;
      }
    fs::path full = path[0] == '/' ? fs::path(path) : fs::path(sourceDir) / path;
    if (!ReadWhole(full, &b)) {
      *error = "copyOf: cannot read " + full.string();
      return false;
    }
  } else if (how.contains("text")) {
    if (!ScenarioText(how["text"], {}, &b, error)) return false;
  }
  if (how.contains("patch")) {
    for (const json& p : how["patch"]) {
      if (!p.is_object() || !p.contains("at") || !p.contains("hex")) {
        *error =
            "a patch is {\"at\": offset, \"hex\": bytes}; a negative offset counts from the end";
        return false;
      }
      int64_t at;
      uint64_t n;
      if (p["at"].is_number_integer() && p["at"].get<int64_t>() < 0) {
        at = static_cast<int64_t>(b.size()) + p["at"].get<int64_t>();
      } else if (ParseNumber(p["at"], &n)) {
        at = static_cast<int64_t>(n);
      } else {
        *error = "patch: bad offset " + p["at"].dump();
        return false;
      }
      Bytes data;
      if (!HexBytes(p["hex"].get<std::string>(), &data, error)) return false;
      if (at < 0 || static_cast<uint64_t>(at) + data.size() > b.size()) {
        *error = "patch at " + p["at"].dump() + " lies outside the file";
        return false;
      }
      b.replace(static_cast<size_t>(at), data.size(), data);
    }
  }
  *bytes = b;
  return true;
}

bool BaseDefines(const std::string& sourceDir, Defines* defines, std::string* error) {
  Defines d;
  if (!texts::LoadExpectedTexts(sourceDir, &d, error)) return false;
  *defines = d;
  return true;
}

bool LoadScenarios(const std::string& sourceDir, std::vector<Scenario>* out, std::string* error,
                   const std::string& onlyGroup) {
  Defines defines;
  if (!BaseDefines(sourceDir, &defines, error)) return false;
  fs::path dir = fs::path(sourceDir) / "tests" / "scenarios";
  std::vector<fs::path> files;
  const fs::path only = dir / (onlyGroup + ".json");
  if (!onlyGroup.empty() && fs::is_regular_file(only)) {
    files.push_back(only);
  } else {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    std::ifstream in(f);
    json data;
    try {
      data = json::parse(in);
    } catch (const json::exception& e) {
      *error = f.filename().string() + ": " + e.what();
      return false;
    }
    try {
      if (!ParseGroup(f.stem().string(), data, defines, out, error)) return false;
    } catch (const json::exception& e) {
      *error = f.filename().string() + ": " + e.what();
      return false;
    }
  }
  return true;
}

}  // namespace scenario
