// A fresh folder of mode 0700 under the temporary folder, removed with
// everything in it when its owner ends. A test that cannot make one stops
// at once. One owner; not thread-safe.
#ifndef QUENDLE_TESTS_SUPPORT_TEMP_FOLDER_H_
#define QUENDLE_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quendle::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quendle-test-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_SUPPORT_TEMP_FOLDER_H_
