// Every built-in board profile earns its place: a test, a scenario, a fuzz
// seed or a document names it. A board that nothing names tests nothing and
// drifts from the boards that are used.
#include "sim/builtin_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct NamingFile {
  std::string path;  // relative to the source folder
  std::string text;  // its contents, and for a fuzz seed its file name too
};

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// True when `name` stands in `text` as a whole word: "ich2-sst49lf004a-ktx"
// is not named by "ich2-sst49lf004a-ktx-register".
bool Names(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && IsNameCharacter(text[at - 1]);
    const size_t end = at + name.size();
    const bool after = end < text.size() && IsNameCharacter(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

// The tests, scenarios, fuzz seeds (and the script that writes them),
// benchmarks and documents of the source tree, but for this file, whose
// examples name no board for its own sake.
std::vector<NamingFile> NamingFiles(const fs::path& source) {
  std::vector<NamingFile> files;
  auto add = [&](const fs::path& path, const std::string& extra) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    files.push_back({fs::relative(path, source).string(), s.str() + "\n" + extra});
  };
  for (const char* folder : {"tests", "fuzz", "bench"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(source / folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().filename() == "builtin_profiles_test.cpp") continue;
      const bool seed = it->path().parent_path().parent_path().filename() == "corpus";
      add(it->path(), seed ? it->path().filename().string() : "");
    }
  }
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") add(entry.path(), "");
  }
  return files;
}

TEST(BuiltinProfiles, EachIsNamedByATestScenarioFuzzSeedOrDocument) {
  const std::vector<NamingFile> files = NamingFiles(PROMBURN_SOURCE_DIR);
  ASSERT_FALSE(files.empty());
  int profiles = 0;
  for (const sim::BuiltinProfileText* p = sim::kBuiltinProfiles; p->name; ++p) {
    ++profiles;
    bool named = false;
    for (const NamingFile& f : files) named = named || Names(f.text, p->name);
    EXPECT_TRUE(named) << "sim/profiles/" << p->name
                       << ".json is named by no test, scenario, fuzz seed or document: use the "
                          "board where it tests what nothing else does, or remove it";
  }
  EXPECT_EQ(profiles, sim::kBuiltinProfileCount);
}

TEST(BuiltinProfiles, ANameCountsOnlyAsAWholeWord) {
  EXPECT_TRUE(Names(R"("board": "ich2-sst49lf004a-ktx",)", "ich2-sst49lf004a-ktx"));
  EXPECT_TRUE(Names("--board ich2-sst49lf004a-ktx\n", "ich2-sst49lf004a-ktx"));
  EXPECT_TRUE(Names("ich2-sst49lf004a-ktx", "ich2-sst49lf004a-ktx"));
  EXPECT_FALSE(Names(R"("ich2-sst49lf004a-ktx-register")", "ich2-sst49lf004a-ktx"));
  EXPECT_FALSE(Names(R"("xich2-sst49lf004a-ktx")", "ich2-sst49lf004a-ktx"));
  EXPECT_TRUE(
      Names("ich2-sst49lf004a-ktx-register and ich2-sst49lf004a-ktx.", "ich2-sst49lf004a-ktx"));
}

}  // namespace
