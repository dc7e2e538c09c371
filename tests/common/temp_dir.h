// A temporary folder of its own for a test, made with mkdtemp so that tests
// running side by side (ctest -j, two checkouts on one machine) never share
// a name, and removed with everything in it at the end.
#ifndef PROMBURN_TESTS_COMMON_TEMP_DIR_H
#define PROMBURN_TESTS_COMMON_TEMP_DIR_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace testdir {

class TempDir {
 public:
  // prefix: the start of the folder's name, e.g. "promburn-cli-". With
  // keepVariable set in the environment the folder is kept and named.
  explicit TempDir(const std::string& prefix, const char* keepVariable = nullptr)
      : keepVariable_(keepVariable) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "XXXXXX")).string();
    if (!ec && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (keepVariable_ && getenv(keepVariable_)) {
      std::printf("folder kept: %s\n", path_.c_str());
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  const char* keepVariable_;
};

}  // namespace testdir

#endif
