// A 128-bit universally unique identifier, as the platform identifies a
// browser profile. Plain value; any thread.
#ifndef QUENDLE_PLATFORM_FOUNDATION_UUID_H_
#define QUENDLE_PLATFORM_FOUNDATION_UUID_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quendle::foundation {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Parses the 36-character form (8-4-4-4-12 hexadecimal digits, either
  // case). Anything else gives nullopt.
  static std::optional<Uuid> parse(std::string_view text);
  // A random (version 4) identifier.
  static Uuid random();

  // The 36-character form in upper case, as the platform prints it.
  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quendle::foundation

#endif  // QUENDLE_PLATFORM_FOUNDATION_UUID_H_
