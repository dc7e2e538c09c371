#include "tools/common/tool_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>

#include "promburn_version.h"
#include "tools/common/tool_options.h"

namespace tools {

namespace {

// Every spelling of every option of app and its subcommands, with dashes.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : o->get_snames()) names.push_back("-" + n);
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    std::vector<std::string> more = OptionNames(*sub);
    names.insert(names.end(), more.begin(), more.end());
  }
  return names;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The first word of argv (before "--") that looks like an option and is
// none of app's; "" when there is none.
std::string UnknownOption(const CLI::App& app, int argc, const char* const* argv) {
  const std::vector<std::string> names = OptionNames(app);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    // "-5" or "-" is a value; an option is "-x" or "--word".
    const size_t letter = arg.compare(0, 2, "--") == 0 ? 2 : 1;
    if (arg[0] != '-' || arg.size() <= letter ||
        !std::isalpha(static_cast<unsigned char>(arg[letter])))
      continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) return name;
  }
  return "";
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::string VersionText(const std::string& tool) {
  return tool + " " + PROMBURN_VERSION + " (commit " + PROMBURN_COMMIT + ")";
}

void AddVersionFlag(CLI::App& app, const std::string& tool) {
  app.set_version_flag("--version", VersionText(tool),
                       "print the version and the commit the tool was built from, and exit");
}

std::string SuggestOption(const CLI::App& app, const std::string& typed) {
  std::string best;
  size_t bestDistance = 3;  // more edits than this is another word
  for (const std::string& name : OptionNames(app)) {
    size_t d = EditDistance(typed, name);
    // A beginning long enough to mean one option: "--rep" for "--report".
    if (typed.size() >= 5 && name.compare(0, typed.size(), typed) == 0) d = std::min<size_t>(d, 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

int ParseFailure(CLI::App& app, const CLI::ParseError& e, const std::string& tool, int argc,
                 const char* const* argv) {
  if (e.get_exit_code() == 0) return app.exit(e);
  // A mistyped option is the likely cause of any other complaint (a
  // required option "missing", a value left over), so it is named first.
  std::string message = OneLine(e.what());
  const std::string unknown = UnknownOption(app, argc, argv);
  if (!unknown.empty()) {
    message = "unknown option " + unknown;
    const std::string suggestion = SuggestOption(app, unknown);
    if (!suggestion.empty()) message += "; did you mean " + suggestion + "?";
  }
  std::cerr << tool << ": " << message << " (see " << tool << " --help)\n";
  return sim::kExitToolError;
}

void PrintColumns(std::FILE* out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size());
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace tools
