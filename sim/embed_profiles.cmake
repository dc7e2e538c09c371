# Writes a C++ source that holds every built-in profile file as text.
set(body "// Generated from sim/profiles/*.json. Do not edit.\n#include \"sim/builtin_profiles.h\"\n\nnamespace sim {\n\nconst BuiltinProfileText kBuiltinProfiles[] = {\n")
set(count 0)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  string(LENGTH "${text}" len)
  # Raw string with a delimiter that profile JSON never contains.
  string(APPEND body "  {\"${name}\", R\"PROFILEJSON(${text})PROFILEJSON\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "  {nullptr, nullptr},\n};\n\nconst int kBuiltinProfileCount = ${count};\n\n}  // namespace sim\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
