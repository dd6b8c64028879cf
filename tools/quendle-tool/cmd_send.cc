// quendle-tool send: sends one message through the extension entry, as the
// native-messaging host does for a browser, against the real agent service,
// and prints the reply object as one line of compact JSON with sorted keys.
// MESSAGE is JSON text (standard input without it); with --text it is sent
// as a text value, unparsed. Text that is not JSON is sent as no message,
// as the host does. Exit status 1 when the reply is a failure object.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "extension/bridge_dispatch.h"
#include "extension/entry_call.h"
#include "extension/printed_image_recognizer.h"
#include "extension/safari_web_extension_handler.h"
#include "platform/foundation/json_writer.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/process.h"
#include "subcommand.h"

namespace {

using quendle::foundation::Value;

constexpr char kUsage[] = "send [--profile UUID] [--text] [MESSAGE]";

int Usage() {
  std::fprintf(stderr, "usage: quendle-tool %s\n", kUsage);
  return 2;
}

int Send(std::optional<Value> message,
         std::optional<quendle::foundation::Uuid> profile) {
  const quendle::SafariWebExtensionHandler entry(quendle::ExtensionRoutes{
      quendle::MakePrintedImageRecognizer(),
      quendle::MakeBridgeRoute(),
  });
  const std::optional<Value> reply =
      quendle::CallEntry(entry, std::move(message), profile);
  auto text =
      reply ? quendle::foundation::WriteJSONFragment(*reply)
            : std::unexpected(quendle::foundation::JSONWriteError::kNotJSON);
  if (!text) {
    std::fprintf(stderr,
                 "quendle-tool: the request was completed without a reply "
                 "object\n");
    return 1;
  }
  std::printf("%s\n", text->c_str());
  const Value* type = reply->find("type");
  const std::string* typeText = type ? type->stringValue() : nullptr;
  return typeText != nullptr && *typeText == "error" ? 1 : 0;
}

int RunSend(std::span<char* const> args) {
  std::optional<quendle::foundation::Uuid> profile;
  bool asText = false;
  std::optional<std::string> argument;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--profile" && i + 1 < args.size()) {
      profile = quendle::foundation::Uuid::parse(args[++i]);
      if (!profile) {
        std::fprintf(stderr, "quendle-tool: not a UUID: %s\n", args[i]);
        return 2;
      }
    } else if (arg == "--text") {
      asText = true;
    } else if (!argument && !(arg.starts_with("--") && arg.size() > 2)) {
      argument = std::string(arg);
    } else {
      return Usage();
    }
  }
  std::string text;
  if (argument) {
    text = std::move(*argument);
  } else if (!quendle::tool::ReadInput("", text)) {
    return 1;
  }

  std::optional<Value> message;
  if (asText) {
    message = Value(std::move(text));
  } else if (auto decoded = quendle::host::DecodeNativeMessage(text)) {
    message = std::move(*decoded);
  } else {
    std::fprintf(stderr,
                 "quendle-tool: MESSAGE is not JSON; sending no message\n");
  }
  // Recognition and agent threads may still be parked; end at once.
  quendle::host::ExitProcess(Send(std::move(message), profile));
}

}  // namespace

QUENDLE_SUBCOMMAND("send", kUsage, RunSend);
