// SHA-256 on OpenSSL's libcrypto, which is loaded on the first hash (if it
// cannot be, the process says why on standard error and aborts). One-shot
// and incremental forms; a Sha256Hasher belongs to one thread at a time,
// the free function to any.
#ifndef QUENDLE_PLATFORM_CRYPTO_SHA256_H_
#define QUENDLE_PLATFORM_CRYPTO_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quendle::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(const void* data, std::size_t size);
inline Sha256Digest Sha256(std::string_view bytes) {
  return Sha256(bytes.data(), bytes.size());
}

// Lower-case hexadecimal, two digits per byte, most significant first.
std::string HexLower(const std::uint8_t* data, std::size_t size);
inline std::string HexLower(const Sha256Digest& digest) {
  return HexLower(digest.data(), digest.size());
}

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(const void* data, std::size_t size);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quendle::crypto

#endif  // QUENDLE_PLATFORM_CRYPTO_SHA256_H_
