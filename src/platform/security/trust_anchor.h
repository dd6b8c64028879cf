// The root certificate that every code signature must chain to. The built-in
// anchor is fixed when the program is built (QUENDLE_TRUST_ANCHOR_PEM, or
// the development CA); nothing is read at run time.
//
// A TrustAnchor is immutable once made and may be used from any thread.
#ifndef QUENDLE_PLATFORM_SECURITY_TRUST_ANCHOR_H_
#define QUENDLE_PLATFORM_SECURITY_TRUST_ANCHOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quendle::security {

class TrustAnchor {
 public:
  // nullopt unless `der` is exactly one DER certificate.
  static std::optional<TrustAnchor> FromDER(std::span<const std::uint8_t> der);
  // The anchor compiled into this program, alive until the process ends;
  // nullptr if its text is not one certificate (the build checks it), and
  // then nothing is trusted.
  static const TrustAnchor* BuiltIn();

  struct Store;
  const Store& store() const { return *store_; }

 private:
  explicit TrustAnchor(std::shared_ptr<const Store> store)
      : store_(std::move(store)) {}
  std::shared_ptr<const Store> store_;
};

// The DER bytes of the built-in anchor (generated at configure time).
std::span<const std::uint8_t> BuiltInTrustAnchorDER();

}  // namespace quendle::security

#endif  // QUENDLE_PLATFORM_SECURITY_TRUST_ANCHOR_H_
