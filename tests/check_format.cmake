# Fails when a C++ file of the project differs from its .clang-format form.
# Run as: cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P check_format.cmake
# Hand-aligned tables are kept between "// clang-format off" and
# "// clang-format on".
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
  ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
  ${SOURCE_DIR}/sim/*.cpp ${SOURCE_DIR}/sim/*.h
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h
  ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/fuzz/*.h)
list(SORT files)
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE report)
list(LENGTH files checked)
if(NOT status EQUAL 0)
  # One "file:line:column: error: code should be clang-formatted" per place.
  string(REGEX MATCHALL "[^\n:]+:[0-9]+:[0-9]+: error" places "${report}")
  set(unformatted)
  foreach(place ${places})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" f "${place}")
    list(APPEND unformatted ${f})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "these files differ from .clang-format (run clang-format -i on them):\n  ${shown}")
endif()
message(STATUS "${checked} files follow .clang-format")
