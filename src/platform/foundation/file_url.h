// A file location that records whether it names a folder, built by joining
// path components. Plain value; touches no file system; any thread.
#ifndef QUENDLE_PLATFORM_FOUNDATION_FILE_URL_H_
#define QUENDLE_PLATFORM_FOUNDATION_FILE_URL_H_

#include <string>
#include <string_view>
#include <utility>

namespace quendle::foundation {

class FileURL {
 public:
  FileURL(std::string path, bool isDirectory)
      : path_(std::move(path)), isDirectory_(isDirectory) {}

  // The location of `component` inside this one. The component may itself
  // hold slashes ("Contents/MacOS"); a slash already ending this path is
  // not doubled.
  FileURL appending(std::string_view component, bool isDirectory) const {
    std::string path = path_;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(component);
    return FileURL(std::move(path), isDirectory);
  }

  const std::string& path() const { return path_; }
  bool isDirectory() const { return isDirectory_; }

  friend bool operator==(const FileURL&, const FileURL&) = default;

 private:
  std::string path_;
  bool isDirectory_;
};

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_FILE_URL_H_
