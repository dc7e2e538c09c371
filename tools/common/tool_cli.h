// What every host tool's command line shares: --version, the one-line
// errors of a bad command line, and lists printed in columns.
#ifndef PROMBURN_TOOLS_COMMON_TOOL_CLI_H
#define PROMBURN_TOOLS_COMMON_TOOL_CLI_H

#include <cstdio>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace tools {

// "promburn-sim 0.1.0 (commit 0123456789ab)": the project's version and the
// commit the build was made from.
std::string VersionText(const std::string& tool);

// Adds --version, which prints VersionText and exits with 0.
void AddVersionFlag(CLI::App& app, const std::string& tool);

// After a parse that threw: --help and --version print what they print
// and return 0; any other error is one line on stderr, with the tool's
// name, what is wrong and, for a mistyped option, the option it most
// likely meant; returns 2. argv is the command line that was parsed.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, const std::string& tool, int argc,
                 const char* const* argv);

// The option of app (or of the subcommand that argv selects) closest to a
// mistyped one, or "" when none is close: "--bord" gives "--board".
std::string SuggestOption(const CLI::App& app, const std::string& typed);

// Rows of cells, each column as wide as its widest cell (the last one
// unpadded), two blanks between columns.
void PrintColumns(std::FILE* out, const std::vector<std::vector<std::string>>& rows);

}  // namespace tools

#endif
