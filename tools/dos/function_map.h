// The .COM's function map: the file that the .COM build writes next to
// PROMBURN.COM (one line per function: offset, size, name, in hex), read
// for the platform routines whose instructions promburn-dos watches, for
// what holds code (mapped read-only) and for the run state (where the
// program's data starts, and every buffer handed to the firmware lies).
//
// To watch another routine: a field here, its name in LoadRoutines's list,
// and what its instructions do in tools/dos/routine_watch.cpp.
#ifndef PROMBURN_TOOLS_DOS_FUNCTION_MAP_H
#define PROMBURN_TOOLS_DOS_FUNCTION_MAP_H

#include <cstdint>
#include <string>
#include <vector>

namespace promburn_dos {

struct Range {
  uint32_t begin = 0;  // offset in the program segment
  uint32_t size = 0;
};

// The platform routines whose instructions promburn-dos watches.
struct PlatformRoutines {
  // What holds code and constants: the functions and the loaded image.
  std::vector<Range> code;
  Range disableInterrupts;
  Range enableInterrupts;
  Range haltProcessor;
  Range protectionEnabled;
  Range loadFlatSegments;
  Range smiPortWrite;
  // The run state, where every buffer handed to the firmware lies; empty
  // when the map does not name it (then the whole segment is the program's).
  Range runState;
};

// The map of the .COM at comFile: the same name with .map for its
// extension.
std::string FunctionMapOf(const std::string& comFile);

// Reads mapFile into *routines; false with *error (a text that names the
// file) when it cannot be read, or does not name _start or one of the
// watched routines.
bool LoadRoutines(const std::string& mapFile, PlatformRoutines* routines, std::string* error);

}  // namespace promburn_dos

#endif
