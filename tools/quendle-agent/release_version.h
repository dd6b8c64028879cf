// The release version under which the agent reports a Debian version, and
// by which the extension names one back ("currentVersion",
// "expectedVersion"). The bridge takes only release versions: two to four
// numbers joined by dots, then optionally "-" or "+" and letters, digits,
// dots and hyphens, 64 bytes at most. One rule maps every Debian version a
// machine can hold to its own release version (docs/updater.md gives it,
// with examples and the way back):
//
//   - the epoch (0 when there is none) is the first number, so that an
//     epoch's rise reads as a rise;
//   - then the upstream version's first numbers, three at most;
//   - then the rest of the version, where "+" right after those numbers
//     stays "+", and elsewhere is written "..", a "~" is "-" before a
//     letter and "-." before a digit or at the end, the revision's hyphen
//     stays "-", and a hyphen inside the upstream version is "--";
//   - anything else that follows those numbers (a fourth number, a dot, or
//     a letter, which takes the last number with it) is preceded by "+".
//
// Each release version stands for one Debian version (versions dpkg counts
// as equal, such as "0:1.0" and "1.0", share one), so equal release
// versions mean equal Debian versions. A version the rule cannot write
// within 64 bytes, or whose writing would be ambiguous (two of ". + ~ -"
// side by side where the rule cannot tell them apart, a colon in the
// upstream version, a revision that starts with anything but a digit, a
// letter right after a lone first number), has none, and the reason says
// why.
//
// Pure, usable at compile time (the build checks the package's own
// version with it); any thread.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_RELEASE_VERSION_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_RELEASE_VERSION_H_

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "debian_version.h"

namespace quendle::agent {

// A release version's text: a fixed buffer, so that it can be made at
// compile time.
class ReleaseVersion {
 public:
  static constexpr std::size_t kCapacity = 64;

  constexpr std::string_view text() const { return {text_, size_}; }
  std::string string() const { return std::string(text()); }
  friend constexpr bool operator==(const ReleaseVersion& a,
                                   const ReleaseVersion& b) {
    return a.text() == b.text();
  }

  // False, with nothing added, when `piece` does not fit.
  constexpr bool append(std::string_view piece) {
    if (piece.size() > kCapacity - size_) return false;
    for (char c : piece) text_[size_++] = c;
    return true;
  }

 private:
  char text_[kCapacity] = {};
  std::size_t size_ = 0;
};

namespace release_version_detail {

using debian_version_detail::IsDigit;
using debian_version_detail::IsLetter;

// Where the leading numbers of `upstream` end, after at most `groups` of
// them: "1.2.3" of "1.2.3.4~rc1", with the number of groups taken.
struct Numbers {
  std::size_t end = 0;
  int groups = 0;
};
constexpr Numbers LeadingNumbers(std::string_view upstream, int groups) {
  Numbers numbers;
  std::size_t i = 0;
  while (numbers.groups < groups) {
    std::size_t j = i;
    if (numbers.groups > 0) {
      if (j >= upstream.size() || upstream[j] != '.') break;
      ++j;
    }
    const std::size_t digits = j;
    while (j < upstream.size() && IsDigit(upstream[j])) ++j;
    if (j == digits) break;
    i = j;
    numbers.end = i;
    ++numbers.groups;
  }
  return numbers;
}

}  // namespace release_version_detail

// The release version of `debian`, or why it has none.
constexpr std::expected<ReleaseVersion, std::string_view> ToReleaseVersion(
    std::string_view debian) {
  using namespace release_version_detail;
  using Failure = std::unexpected<std::string_view>;
  const auto parsed = ParseDebianVersion(debian);
  if (!parsed) return Failure("it is not a Debian version");
  const std::string_view upstream = parsed->upstream;
  const auto& revision = parsed->revision;
  if (revision && !IsDigit(revision->front())) {
    return Failure("its revision does not start with a digit");
  }
  ReleaseVersion out;
  std::string_view epoch = parsed->epoch;
  while (epoch.size() > 1 && epoch.front() == '0') epoch.remove_prefix(1);
  if (!out.append(epoch.empty() ? "0" : epoch) || !out.append(".")) {
    return Failure("it is longer than 64 bytes");
  }

  Numbers numbers = LeadingNumbers(upstream, 3);
  if (numbers.end < upstream.size() && IsLetter(upstream[numbers.end])) {
    // A letter cannot follow the numbers: the last number goes with it.
    if (numbers.groups == 1) {
      return Failure("a letter follows its first number directly");
    }
    numbers = LeadingNumbers(upstream, numbers.groups - 1);
  }
  if (!out.append(upstream.substr(0, numbers.end))) {
    return Failure("it is longer than 64 bytes");
  }

  // What follows the numbers: the rest of the upstream version, then the
  // revision after its hyphen, at `split`.
  const std::string_view rest = upstream.substr(numbers.end);
  const std::size_t split = revision ? rest.size() : std::string_view::npos;
  const std::size_t size = rest.size() + (revision ? 1 + revision->size() : 0);
  auto at = [&](std::size_t i) -> char {
    if (i < rest.size()) return rest[i];
    if (i == split) return '-';
    return i < size ? (*revision)[i - rest.size() - 1] : '\0';
  };
  std::size_t i = 0;
  if (size > 0) {
    // The bridge's version needs "-" or "+" right after the numbers; a
    // hyphen or tilde is written with one.
    const char first = at(0);
    if (first == '+') {
      const char second = at(1);
      if (second == '\0') return Failure("it ends with + after its numbers");
      if (second == '.' || second == '+') {
        return Failure("its + after its numbers is followed by . or +");
      }
      out.append("+");
      i = 1;
    } else if (first == '.') {
      out.append("+");
    }
  }
  for (; i < size; ++i) {
    const char c = at(i);
    const char next = at(i + 1);
    std::string_view piece;
    const char literal[1] = {c};
    if (IsDigit(c) || IsLetter(c)) {
      piece = std::string_view(literal, 1);
    } else if (c == '.' || c == '+') {
      if (next == '.' || (c == '.' && next == '+')) {
        return Failure("it holds . and + side by side");
      }
      piece = c == '.' ? "." : "..";
    } else if (c == '~') {
      if (IsLetter(next)) {
        piece = "-";
      } else if (IsDigit(next) || next == '\0') {
        piece = "-.";
      } else {
        return Failure("a ~ is followed by . + ~ or -");
      }
    } else if (c == '-') {
      piece = i == split ? "-" : "--";
    } else {
      return Failure("its upstream version holds a colon");
    }
    if (!out.append(piece)) return Failure("it is longer than 64 bytes");
  }
  return out;
}

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_RELEASE_VERSION_H_
