// Backslash escapes in option values (--keys, --tail) and in scenario data.
#ifndef PROMBURN_TOOLS_COMMON_ESCAPES_H
#define PROMBURN_TOOLS_COMMON_ESCAPES_H

#include <string>

namespace tools {

// Decodes \r, \n, \t, \e (1Bh), \0, \\ and \xHH (one or two hex digits) into
// single bytes; every other character stands for itself. Returns false and
// sets *error for a backslash at the end of the text, an unknown escape or
// \x without a hex digit.
bool DecodeEscapes(const std::string& text, std::string* out, std::string* error);

// The reverse, for messages: printable ASCII as is, everything else escaped.
std::string EscapeBytes(const std::string& bytes);

}  // namespace tools

#endif
