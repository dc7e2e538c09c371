// Reading the .COM's function map (see function_map.h).
#include "tools/dos/function_map.h"

#include <fstream>
#include <map>
#include <sstream>

namespace promburn_dos {

std::string FunctionMapOf(const std::string& comFile) {
  std::string mapFile = comFile;
  size_t dot = mapFile.find_last_of('.');
  size_t slash = mapFile.find_last_of('/');
  // The last dot starts an extension only when it comes after the last slash. "out/PROMBURN.COM"
  // gives "out/PROMBURN.map", while "build.d/PROMBURN" keeps its directory name and becomes
  // "build.d/PROMBURN.map".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    mapFile.erase(dot);
  }
  mapFile += ".map";
  return mapFile;
}

// Fills the code ranges while reading and checks the names afterwards, so a false return can leave
// *routines partly filled. The code list is appended to, never cleared: pass a fresh object.
bool LoadRoutines(const std::string& mapFile, PlatformRoutines* routines, std::string* error) {
  std::ifstream in(mapFile);
  if (!in) {
    *error = "cannot read the function map " + mapFile;
    return false;
  }
  std::map<std::string, Range> functions;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, size, name;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> address >> size >> name)) continue;
    Range r{static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
            static_cast<uint32_t>(std::stoul(size, nullptr, 16))};
    // A name listed twice keeps its last range here, while every nonempty range still goes into
    // the code list below.
    functions[name] = r;
    // g_run is data that the program writes, so it must stay out of the ranges treated as code.
    if (name != "g_run" && r.size != 0) routines->code.push_back(r);
  }
  struct Wanted {
    const char* name;
    Range* range;
  } wanted[] = {
      {"DisableInterrupts", &routines->disableInterrupts},
      {"EnableInterrupts", &routines->enableInterrupts},
      {"HaltProcessor", &routines->haltProcessor},
      {"PlatformProtectionEnabled", &routines->protectionEnabled},
      {"PlatformLoadFlatSegments", &routines->loadFlatSegments},
      {"SmiPortWrite", &routines->smiPortWrite},
  };
  auto runState = functions.find("g_run");
  if (runState != functions.end()) routines->runState = runState->second;
  // Only the presence of _start counts; unlike the watched routines, it may have size zero.
  if (functions.find("_start") == functions.end()) {
    *error = "the function map " + mapFile + " does not name _start";
    return false;
  }
  // The .COM keeps every watched routine (C names, a section the link
  // keeps); one missing would leave its events out of the trace unseen, so
  // the map must name them all.
  for (const Wanted& w : wanted) {
    auto it = functions.find(w.name);
    if (it == functions.end() || it->second.size == 0) {
      *error = "the function map " + mapFile + " does not name " + w.name +
               ", a routine promburn-dos watches";
      return false;
    }
    *w.range = it->second;
  }
  return true;
}

}  // namespace promburn_dos
