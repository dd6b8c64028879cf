#include "wire/wire_validation.h"

#include <cctype>

#include "extension/bridge_constants.h"
#include "platform/crypto/sha256.h"

namespace quendle {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

bool IsSuffixCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '.' || c == '-';
}

bool IsLowerHexOfLength(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!IsLowerHex(c)) return false;
  }
  return true;
}

// Advances `i` over a run of digits; false when there is none.
bool SkipDigits(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > start;
}

}  // namespace

// A hand-written matcher of
//   ^[0-9]+(?:\.[0-9]+){1,3}(?:[-+][0-9A-Za-z.-]+)?$
// over the whole string. It needs no backtracking: a digit run can only be
// followed by a dot, a sign or the end, so taking each run whole and each
// dotted group as soon as it is seen is the only way to match.
bool WireValidation::isVersion(std::string_view text) {
  if (text.empty() || text.size() > maxVersionBytes) return false;
  std::size_t i = 0;
  if (!SkipDigits(text, i)) return false;
  int groups = 0;
  while (groups < 3 && i < text.size() && text[i] == '.') {
    ++i;
    if (!SkipDigits(text, i)) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '-' && text[i] != '+') return false;
  ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!IsSuffixCharacter(text[i])) return false;
  }
  return true;
}

bool WireValidation::isJobHandle(std::string_view text) {
  return IsLowerHexOfLength(
      text, static_cast<std::size_t>(BridgeConstants::maxJobHandleLength));
}

bool WireValidation::isProfileToken(std::string_view text) {
  return IsLowerHexOfLength(
      text, static_cast<std::size_t>(BridgeConstants::profileTokenLength));
}

std::string WireValidation::profileToken(std::optional<foundation::Uuid> for_) {
  std::string text = "default";
  if (for_.has_value()) {
    // The platform prints UUIDs in upper case; the agent expects the hash
    // of the lower-case form.
    text = for_->uuidString();
    for (char& c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return sha256Hex(text);
}

std::string WireValidation::sha256Hex(std::span<const std::uint8_t> bytes) {
  return crypto::HexLower(crypto::Sha256(bytes.data(), bytes.size()));
}

std::string WireValidation::sha256Hex(std::string_view bytes) {
  return crypto::HexLower(crypto::Sha256(bytes));
}

}  // namespace quendle
