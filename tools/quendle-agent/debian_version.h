// Debian package versions, "[epoch:]upstream[-revision]", as dpkg reads and
// orders them: an epoch of digits, an upstream version that starts with a
// digit and holds letters, digits and . + ~ (a hyphen only when a revision
// follows, a colon only after an epoch), and a revision of letters, digits
// and . + ~ after the last hyphen. The order is dpkg's (`dpkg
// --compare-versions`): epochs as numbers, then upstream and revision part
// by part, digits as numbers and everything else by character, with ~
// before anything, even the end, and letters before other signs.
//
// Pure functions of their arguments, usable at compile time; any thread.
#ifndef QUENDLE_TOOLS_QUENDLE_AGENT_DEBIAN_VERSION_H_
#define QUENDLE_TOOLS_QUENDLE_AGENT_DEBIAN_VERSION_H_

#include <optional>
#include <string_view>

namespace quendle::agent {

struct DebianVersion {
  std::string_view epoch;  // its digits as written; empty when there is none
  std::string_view upstream;
  std::optional<std::string_view> revision;
};

namespace debian_version_detail {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// dpkg's weight of a character outside a run of digits: ~ before the end
// of a part (and before a digit, which ends the run), letters next, then
// every other sign.
constexpr int Weight(char c) {
  if (c == '\0' || IsDigit(c)) return 0;
  if (IsLetter(c)) return c;
  if (c == '~') return -1;
  return c + 256;
}

constexpr char At(std::string_view text, std::size_t i) {
  return i < text.size() ? text[i] : '\0';
}

// Compares two upstream versions or two revisions as dpkg does.
constexpr int ComparePart(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    while ((i < a.size() && !IsDigit(a[i])) ||
           (j < b.size() && !IsDigit(b[j]))) {
      const int wa = Weight(At(a, i)), wb = Weight(At(b, j));
      if (wa != wb) return wa < wb ? -1 : 1;
      ++i;
      ++j;
    }
    while (At(a, i) == '0') ++i;
    while (At(b, j) == '0') ++j;
    int first_difference = 0;
    while (IsDigit(At(a, i)) && IsDigit(At(b, j))) {
      if (first_difference == 0 && a[i] != b[j]) {
        first_difference = a[i] < b[j] ? -1 : 1;
      }
      ++i;
      ++j;
    }
    if (IsDigit(At(a, i))) return 1;
    if (IsDigit(At(b, j))) return -1;
    if (first_difference != 0) return first_difference;
  }
  return 0;
}

// Compares two runs of digits as numbers, of any length.
constexpr int CompareNumbers(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace debian_version_detail

// The parts of `text`, or nothing when dpkg would not take it as a version.
constexpr std::optional<DebianVersion> ParseDebianVersion(
    std::string_view text) {
  using namespace debian_version_detail;
  DebianVersion version;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    version.epoch = text.substr(0, colon);
    if (version.epoch.empty()) return std::nullopt;
    for (char c : version.epoch) {
      if (!IsDigit(c)) return std::nullopt;
    }
    text.remove_prefix(colon + 1);
  }
  const std::size_t hyphen = text.rfind('-');
  if (hyphen != std::string_view::npos) {
    version.revision = text.substr(hyphen + 1);
    text = text.substr(0, hyphen);
    if (version.revision->empty()) return std::nullopt;
    for (char c : *version.revision) {
      if (!IsDigit(c) && !IsLetter(c) && c != '.' && c != '+' && c != '~') {
        return std::nullopt;
      }
    }
  }
  version.upstream = text;
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c) && !IsLetter(c) && c != '.' && c != '+' && c != '~' &&
        c != '-' && c != ':') {
      return std::nullopt;
    }
  }
  return version;
}

// Below, at or above zero as `a` comes before, is equal to or comes after
// `b` in dpkg's order.
constexpr int CompareDebianVersions(const DebianVersion& a,
                                    const DebianVersion& b) {
  using namespace debian_version_detail;
  if (const int order = CompareNumbers(a.epoch, b.epoch); order != 0) {
    return order;
  }
  if (const int order = ComparePart(a.upstream, b.upstream); order != 0) {
    return order;
  }
  return ComparePart(a.revision.value_or(""), b.revision.value_or(""));
}

}  // namespace quendle::agent

#endif  // QUENDLE_TOOLS_QUENDLE_AGENT_DEBIAN_VERSION_H_
