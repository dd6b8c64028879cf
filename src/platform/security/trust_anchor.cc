#include "platform/security/trust_anchor.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/security/openssl_handles.h"

namespace quendle::security {

std::optional<TrustAnchor> TrustAnchor::FromPEM(std::string_view pem) {
  BioPtr bio = MemoryBio(pem);
  if (!bio) return std::nullopt;
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  X509Ptr extra(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!certificate || extra) return std::nullopt;
  auto store = std::make_shared<Store>();
  store->store.reset(X509_STORE_new());
  if (!store->store ||
      X509_STORE_add_cert(store->store.get(), certificate.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // The anchor is trusted as given, whether or not it is self-signed.
  X509_STORE_set_flags(store->store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return TrustAnchor(std::move(store));
}

const TrustAnchor* TrustAnchor::BuiltIn() {
  // Never destroyed: pool threads may still check a peer while the program
  // exits and static objects are torn down.
  static const TrustAnchor* const anchor = []() -> const TrustAnchor* {
    auto parsed = FromPEM(BuiltInTrustAnchorPEM());
    return parsed ? new TrustAnchor(*std::move(parsed)) : nullptr;
  }();
  return anchor;
}

}  // namespace quendle::security
