// Owning handles for the OpenSSL objects of the security layer, so that
// every object is released on every path, and how OpenSSL is started.
// Internal to this folder.
#ifndef QUENDLE_PLATFORM_SECURITY_OPENSSL_HANDLES_H_
#define QUENDLE_PLATFORM_SECURITY_OPENSSL_HANDLES_H_

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/security/trust_anchor.h"

namespace quendle::security {

// Called before any other OpenSSL call of this folder. OpenSSL then starts
// without the system's configuration file: reading it costs a fresh process
// most of a millisecond, and nothing in it may change what a signature check
// accepts (the anchor and the algorithms are fixed when the program is
// built). It has no effect once OpenSSL has started otherwise.
inline void StartOpenSSL() {
  static const bool started =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)started;
}

template <auto Free>
struct OpenSSLFree {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSSLFree<BIO_free_all>>;
using CmsPtr =
    std::unique_ptr<CMS_ContentInfo, OpenSSLFree<CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY_free>>;
using StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, OpenSSLFree<X509_STORE_CTX_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE_free>>;

struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const {
    sk_X509_pop_free(stack, X509_free);
  }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

inline BioPtr MemoryBio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The contents of a memory BIO.
inline std::string BioContents(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size))
                  : std::string();
}

// X509_STORE is safe for concurrent verifications once built.
struct TrustAnchor::Store {
  StorePtr store;
};

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_OPENSSL_HANDLES_H_
