// Bridge request validation on arbitrary bytes: every input gives a request
// or one failure, and an accepted request holds only checked values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wire/wire_request.h"
#include "wire/wire_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using quendle::WireRequest;
  std::expected<WireRequest, quendle::WireFailure> request =
      WireRequest::parse(std::span<const std::uint8_t>(data, size));
  if (!request) return 0;
  const WireRequest::Payload& payload = request->payload();
  if (const auto* poll = std::get_if<WireRequest::Poll>(&payload)) {
    if (!quendle::WireValidation::isJobHandle(poll->job) || poll->cursor < 0) {
      std::abort();
    }
  } else if (const auto* cancel = std::get_if<WireRequest::Cancel>(&payload)) {
    if (!quendle::WireValidation::isJobHandle(cancel->job)) std::abort();
  } else if (const auto* update = std::get_if<WireRequest::Update>(&payload)) {
    if (!quendle::WireValidation::isVersion(update->currentVersion)) {
      std::abort();
    }
  }
  // The canonical form of a start or ping request parses back to itself.
  if (std::expected<quendle::foundation::Bytes, quendle::WireFailure> child =
          request->childRequestData()) {
    std::expected<WireRequest, quendle::WireFailure> again =
        WireRequest::parse(*child);
    if (!again || *again != *request) std::abort();
  }
  return 0;
}
