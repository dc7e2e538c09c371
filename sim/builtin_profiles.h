// Board profiles compiled into the host tools (sim/profiles/*.json).
#ifndef PROMBURN_SIM_BUILTIN_PROFILES_H
#define PROMBURN_SIM_BUILTIN_PROFILES_H

namespace sim {

struct BuiltinProfileText {
  const char* name;  // file name without .json
  const char* json;
};

// In file-name order, ended by a row of nulls.
extern const BuiltinProfileText kBuiltinProfiles[];
extern const int kBuiltinProfileCount;

}  // namespace sim

#endif
