// quendle-tool check-reply KIND [FILE]: takes the bytes (FILE, or standard
// input) as the updater agent's reply to a request of KIND (ping, check,
// update, poll or cancel), finishes it exactly as the extension does, and
// prints the reply object the script would receive as one line of JSON.
#include <cstdio>
#include <string>
#include <string_view>

#include "extension/safari_bridge_message_handler.h"
#include "platform/foundation/json_writer.h"
#include "subcommand.h"

namespace {

int RunCheckReply(std::span<char* const> args) {
  const std::string_view expected =
      args.empty()
          ? std::string_view()
          : quendle::SafariBridgeMessageHandler::expectedReplyType(args[0]);
  if (args.empty() || args.size() > 2 || expected.empty()) {
    std::fprintf(stderr,
                 "usage: quendle-tool check-reply "
                 "ping|check|update|poll|cancel [FILE]\n");
    return 2;
  }
  std::string bytes;
  if (!quendle::tool::ReadInput(args.size() == 2 ? args[1] : "", bytes)) {
    return 2;
  }
  const quendle::foundation::Dictionary reply =
      quendle::SafariBridgeMessageHandler::finishReply(
          quendle::foundation::Bytes(bytes.begin(), bytes.end()), expected);
  // Replies are rebuilt from checked UTF-8 text, so writing succeeds.
  std::printf("%s\n",
              quendle::foundation::WriteJSON(quendle::foundation::Value(reply))
                  .value_or("{}")
                  .c_str());
  return 0;
}

}  // namespace

QUENDLE_SUBCOMMAND("check-reply",
                   "check-reply ping|check|update|poll|cancel [FILE]",
                   RunCheckReply);
