// The console texts that the tests expect, kept in one file
// (tests/expected_texts.json) that the unit tests, the scenario runner and
// the DOSBox tests all read.
//
// A text is a JSON string whose code points U+0000 to U+00FF stand for
// single bytes ("\n\r", "\u00c4"); {name} stands for another text, expanded
// where it is used; {{ is a literal brace.
#ifndef PROMBURN_TESTS_COMMON_EXPECTED_TEXTS_H
#define PROMBURN_TESTS_COMMON_EXPECTED_TEXTS_H

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace texts {

using Bytes = std::string;  // raw bytes 00h-FFh
using Defines = std::map<std::string, Bytes>;

// The shared file, relative to the source folder.
extern const char kExpectedTextsFile[];

// A JSON string's code points U+0000..U+00FF as bytes; a code point above
// U+00FF is an error.
bool DecodeByteString(const std::string& utf8, Bytes* out, std::string* error);

// Replaces every {name} by its define, again inside the replacement; "{{" is
// a literal '{'. An unknown name is an error, so a typo shows.
bool ExpandDefines(const Bytes& text, const Defines& defines, Bytes* out, std::string* error);

// Adds the name-to-text object `data` to `defines`, decoded but not
// expanded (a later define can still add to what a text uses).
bool ParseDefines(const nlohmann::json& data, Defines* defines, std::string* error);

// The texts of the shared file, decoded, not expanded.
bool LoadExpectedTexts(const std::string& sourceDir, Defines* defines, std::string* error);

}  // namespace texts

#endif
