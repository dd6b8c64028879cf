// quendle-tool check-request [FILE]: validates one bridge request (FILE, or
// standard input) as the extension does and prints one line of JSON: the
// accepted request's type and members (exit 0), or the failure object that
// the script would receive (exit 1).
#include <cstdio>
#include <string>
#include <variant>

#include "platform/foundation/json_writer.h"
#include "subcommand.h"
#include "wire/wire_request.h"

namespace {

using quendle::WireRequest;
using quendle::foundation::Dictionary;

Dictionary Describe(const WireRequest& request) {
  Dictionary out = {{"type", std::string(request.type())}};
  const WireRequest::Payload& payload = request.payload();
  if (const auto* check = std::get_if<WireRequest::Check>(&payload)) {
    if (check->currentVersion) out["currentVersion"] = *check->currentVersion;
    if (check->expectedVersion) {
      out["expectedVersion"] = *check->expectedVersion;
    }
  } else if (const auto* update = std::get_if<WireRequest::Update>(&payload)) {
    out["currentVersion"] = update->currentVersion;
    if (update->expectedVersion) {
      out["expectedVersion"] = *update->expectedVersion;
    }
  } else if (const auto* poll = std::get_if<WireRequest::Poll>(&payload)) {
    out["job"] = poll->job;
    out["cursor"] = poll->cursor;
  } else if (const auto* cancel = std::get_if<WireRequest::Cancel>(&payload)) {
    out["job"] = cancel->job;
  }
  return out;
}

int RunCheckRequest(std::span<char* const> args) {
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: quendle-tool check-request [FILE]\n");
    return 2;
  }
  std::string bytes;
  if (!quendle::tool::ReadInput(args.empty() ? "" : args[0], bytes)) return 2;

  std::expected<WireRequest, quendle::WireFailure> request =
      WireRequest::parse(bytes);
  const quendle::foundation::Value out =
      request ? quendle::foundation::Value(Describe(*request))
              : request.error().jsonObject();
  // Everything printed comes from checked UTF-8 text, so writing succeeds.
  std::printf("%s\n",
              quendle::foundation::WriteJSON(out).value_or("{}").c_str());
  return request ? 0 : 1;
}

}  // namespace

QUENDLE_SUBCOMMAND("check-request", "check-request [FILE]", RunCheckRequest);
