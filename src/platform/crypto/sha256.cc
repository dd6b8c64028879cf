#include "platform/crypto/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace quendle::crypto {

struct Sha256Hasher::State {
  SHA256_CTX context;
};

Sha256Digest Sha256(const void* data, std::size_t size) {
  Sha256Digest digest;
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string HexLower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return text;
}

// The low-level SHA256_* calls are deprecated in OpenSSL 3 but avoid the
// per-call provider lookup of EVP for small incremental updates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  SHA256_Init(&state_->context);
}
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(const void* data, std::size_t size) {
  SHA256_Update(&state_->context, data, size);
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest;
  SHA256_Final(digest.data(), &state_->context);
  return digest;
}
#pragma GCC diagnostic pop

}  // namespace quendle::crypto
