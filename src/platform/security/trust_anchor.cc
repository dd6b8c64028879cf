#include "platform/security/trust_anchor.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>

#include "platform/security/openssl_handles.h"

namespace quendle::security {

std::optional<TrustAnchor> TrustAnchor::FromDER(
    std::span<const std::uint8_t> der) {
  StartOpenSSL();
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
  const unsigned char* cursor = der.data();
  X509Ptr certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!certificate || cursor != der.data() + der.size()) return std::nullopt;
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
    auto parsed = FromDER(BuiltInTrustAnchorDER());
    return parsed ? new TrustAnchor(*std::move(parsed)) : nullptr;
  }();
  return anchor;
}

}  // namespace quendle::security
