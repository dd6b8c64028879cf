// The native host under every descriptor limit from 4 up, with a live
// agent: each frame gets a reply. A host that cannot open what it needs
// (its event descriptors, the agent's socket, a library) says that the
// agent is unavailable, recoverably, and recognition gives no rows; it
// never aborts and never blames the agent for its own shortage.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/host/child_process.h"
#include "tests/host/frame_bytes.h"
#include "tests/transport/client_fixture.h"

namespace quendle::testing {
namespace {

constexpr char kPong[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
// What failed locally (the agent's socket, the client's module) may vary
// with the limit; the code and the recoverable flag may not.
constexpr std::string_view kUnavailableHead =
    R"({"code":"UPDATER_UNAVAILABLE","message":"updater agent unavailable: )";
constexpr std::string_view kUnavailableTail =
    R"(","recoverable":true,"type":"error"})";
constexpr char kNoRows[] = R"({"rows":[]})";

// A sanitizer's runtime takes a few descriptors more, so the sweep goes on
// to limits where both pipelined pings can be checked side by side.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kHighestLimit = 20;
#else
constexpr int kHighestLimit = 12;
#endif

TEST_F(ClientTest, HostAnswersEveryFrameUnderEveryDescriptorLimit) {
  ASSERT_TRUE(StartReference({}));
  const std::string ping = FrameOf(R"({"type":"ping"})");
  const std::string input =
      ping + ping +
      FrameOf(R"({"type":"quendle:localLines","dataUrl":"data:image/png;)"
              R"(base64,AAAA"})");
  int pongs = 0;
  for (int limit = 4; limit <= kHighestLimit; ++limit) {
    const ChildResult result = RunChild(
        "/bin/sh",
        {"-c", "ulimit -n " + std::to_string(limit) + " && exec " +
                   QUENDLE_NATIVE_HOST_PATH + " chrome-extension://test/"},
        {"XDG_RUNTIME_DIR=" + runtimeDir()}, input);
    SCOPED_TRACE("limit " + std::to_string(limit) + ": " + result.error);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime needs descriptors of its own (to probe memory)
    // and reports a starved program before its host can answer.
    if (result.error.find("runtime error:") != std::string::npos ||
        result.error.find("Sanitizer") != std::string::npos) {
      continue;
    }
#endif
    EXPECT_EQ(result.status, 0);
    auto replies = SplitFrames(result.output);
    ASSERT_TRUE(replies.has_value());
    ASSERT_EQ(replies->size(), 3u);
    for (int i = 0; i < 2; ++i) {
      const std::string& reply = (*replies)[i];
      if (reply == kPong) {
        ++pongs;
      } else {
        EXPECT_TRUE(reply.starts_with(kUnavailableHead) &&
                    reply.ends_with(kUnavailableTail))
            << reply;
      }
    }
    EXPECT_EQ((*replies)[2], kNoRows);
  }
  EXPECT_GT(pongs, 0);  // the sweep reaches limits where the agent answers
}

}  // namespace
}  // namespace quendle::testing
