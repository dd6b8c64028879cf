// Opens a folder by its path one component at a time, holding each folder
// open while the next is looked up, so that nothing can be swapped in
// between: what is written or removed through the result is in the folder
// that was checked.
//
// A process running as root that follows a symbolic link in a folder
// another user can write lets that user choose where root writes. So for
// root, a link is followed only where nobody else could have planted it: in
// a folder owned by root and writable by nobody else, or, in a sticky
// folder, a link owned by root. Anything else is refused with a message
// that names the link. For other users links are followed as the system
// does.
//
// Thread-compatible: the file system is shared with other processes, which
// is the point.
#ifndef QUENDLE_PLATFORM_HOST_SAFE_FOLDER_H_
#define QUENDLE_PLATFORM_HOST_SAFE_FOLDER_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendle::host {

// An open folder (a descriptor, closed with the object).
class SafeFolder {
 public:
  // Opens the absolute `path`. With `create`, missing folders are made
  // (mode 0755) and listed in created(), outermost first. Without it, a
  // missing folder yields nullopt.
  static std::expected<std::optional<SafeFolder>, std::string> open(
      const std::string& path, bool create);

  SafeFolder(SafeFolder&& other) noexcept;
  SafeFolder& operator=(SafeFolder&& other) noexcept;
  SafeFolder(const SafeFolder&) = delete;
  SafeFolder& operator=(const SafeFolder&) = delete;
  ~SafeFolder();

  const std::string& path() const { return path_; }
  const std::vector<std::string>& created() const { return created_; }

  enum class Entry { none, regularFile, link, other, unknown };
  // What `name` is, not following a link; unknown when it cannot be looked
  // at (readFile then says why).
  Entry entry(std::string_view name) const;

  // The contents of the regular file `name` (never through a link, at most
  // `limit` bytes); nullopt when there is no such entry.
  std::expected<std::optional<std::string>, std::string> readFile(
      std::string_view name, std::size_t limit) const;

  // Replaces `name` with a file holding `text`, mode 0644, through a
  // temporary file of a random name created afresh (never an entry that
  // was there before) and renamed over it, so a reader sees the old file
  // or the new one, never a part.
  std::expected<void, std::string> replaceFile(std::string_view name,
                                               std::string_view text) const;

  // Removes the entry `name` (a file; a link itself, never its target).
  std::expected<void, std::string> removeFile(std::string_view name) const;

  // Removes the folder `name` if it is empty; false if it is not, or is
  // not there.
  bool removeEmptyFolder(std::string_view name) const;

 private:
  SafeFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
  std::vector<std::string> created_;
};

// Removes `folder` if it is empty, then each parent while it is empty, up
// to and including `topmost`, which must be `folder` or one of its parents.
// Stops quietly at the first that is not empty or not there.
void RemoveEmptyFolders(const std::string& folder, const std::string& topmost);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_SAFE_FOLDER_H_
