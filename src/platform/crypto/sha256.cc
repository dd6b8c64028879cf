#include "platform/crypto/sha256.h"

#include <openssl/opensslv.h>
#include <openssl/sha.h>

#include "platform/port/system_library.h"

namespace quendle::crypto {
namespace {

// OpenSSL's SHA-256 block functions, taken from libcrypto the first time a
// hash is asked for, so that a process that never hashes (most native
// messages) does not map libcrypto at start. They are deprecated in
// OpenSSL 3 but, unlike EVP, need neither the configuration nor the
// provider set-up that costs a fresh process over a millisecond.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Functions {
  decltype(&::SHA256_Init) init;
  decltype(&::SHA256_Update) update;
  decltype(&::SHA256_Final) final;
};
#pragma GCC diagnostic pop

#define QUENDLE_CRYPTO_TEXT(x) #x
#define QUENDLE_CRYPTO_NAME(x) QUENDLE_CRYPTO_TEXT(x)
constexpr char kLibraryName[] =
    "libcrypto.so." QUENDLE_CRYPTO_NAME(OPENSSL_VERSION_MAJOR);

const Functions& Sha() {
  // Never destroyed: other threads may hash while the program exits.
  static const Functions* const functions = [] {
    const port::SystemLibrary library(kLibraryName);
    auto* loaded = new Functions();
    library.bind("SHA256_Init", loaded->init);
    library.bind("SHA256_Update", loaded->update);
    library.bind("SHA256_Final", loaded->final);
    return loaded;
  }();
  return *functions;
}

}  // namespace

struct Sha256Hasher::State {
  SHA256_CTX context;
};

Sha256Digest Sha256(const void* data, std::size_t size) {
  Sha256Hasher hasher;
  hasher.update(data, size);
  return hasher.finish();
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

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  Sha().init(&state_->context);
}
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(const void* data, std::size_t size) {
  Sha().update(&state_->context, data, size);
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest;
  Sha().final(digest.data(), &state_->context);
  return digest;
}

}  // namespace quendle::crypto
