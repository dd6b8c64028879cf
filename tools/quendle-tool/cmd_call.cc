// quendle-tool call: one agent operation through the extension's own
// client, to the agent service of the current user. Prints the reply bytes
// exactly as received (exit 0), or the client's error description (exit 1).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "extension/bridge_constants.h"
#include "subcommand.h"
#include "transport/bridge_xpc_client.h"
#include "trust/code_requirement.h"

namespace {

using quendle::BridgeClientResult;

constexpr char kUsage[] =
    "call ping|start|poll|cancel [--request FILE] [--profile TOKEN] "
    "[--job JOB] [--cursor N] [--timeout SECONDS]";

int CallUsage() {
  std::fprintf(stderr, "usage: quendle-tool %s\n", kUsage);
  return 2;
}

bool ParseInt64(const char* text, std::int64_t& value) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno == ERANGE) return false;
  value = v;
  return true;
}

int RunCall(std::span<char* const> args) {
  if (args.empty()) return CallUsage();
  const std::string kind = args[0];
  if (kind != "ping" && kind != "start" && kind != "poll" && kind != "cancel") {
    return CallUsage();
  }
  std::optional<std::string> request_path;
  std::string profile, job;
  std::int64_t cursor = 0;
  double timeout = 10.0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (i + 1 >= args.size()) return CallUsage();
    const char* value = args[++i];
    if (arg == "--request") {
      request_path = value;
    } else if (arg == "--profile") {
      profile = value;
    } else if (arg == "--job") {
      job = value;
    } else if (arg == "--cursor") {
      if (!ParseInt64(value, cursor)) return CallUsage();
    } else if (arg == "--timeout") {
      char* end = nullptr;
      timeout = std::strtod(value, &end);
      if (*value == '\0' || *end != '\0' || !std::isfinite(timeout) ||
          timeout < 0) {
        return CallUsage();
      }
    } else {
      return CallUsage();
    }
  }

  quendle::foundation::Bytes request;
  if (request_path) {
    std::string contents;
    if (!quendle::tool::ReadInput(*request_path, contents)) return 1;
    request.assign(contents.begin(), contents.end());
  }

  auto client = quendle::BridgeXPCClient::create(
      quendle::BridgeConstants::serviceName(),
      quendle::CodeRequirement::agent(), timeout);
  std::promise<BridgeClientResult> done;
  auto completion = [&done](BridgeClientResult result) {
    done.set_value(std::move(result));
  };
  if (kind == "ping") {
    client->ping(completion);
  } else if (kind == "start") {
    client->start(std::move(request), profile, completion);
  } else if (kind == "poll") {
    client->poll(job, cursor, profile, completion);
  } else {
    client->cancel(job, profile, completion);
  }
  BridgeClientResult result = done.get_future().get();
  if (!result) {
    std::printf("%s\n", result.error().description().c_str());
    return 1;
  }
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

QUENDLE_SUBCOMMAND("call", kUsage, RunCall);
