// Reads arbitrary bytes as a signed file: the trailer, the CMS SignedData,
// the code directory and the leaf certificate, then verifies what parsed.
// A first byte of 0 takes the rest as a whole file; otherwise the rest is
// put behind a valid trailer, so that the CMS parser sees every input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/security/signature_format.h"
#include "platform/security/signature_reader.h"
#include "platform/security/trust_anchor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace quendle::security;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  // Exact-size copies, so that any read past the input is caught.
  std::vector<std::uint8_t> file;
  if (data[0] == 0) {
    file.assign(rest.begin(), rest.end());
  } else {
    static const std::uint8_t kCode[] = {0x7f, 'E', 'L', 'F'};
    file = AppendSignature(kCode, rest);
  }
  file.shrink_to_fit();

  (void)DecodeCodeDirectory(rest);
  auto signature = Signature::Read(file);
  if (signature) {
    (void)signature->teamIdentifier();
    (void)signature->verify(TrustAnchor::BuiltIn());
  }
  return 0;
}
