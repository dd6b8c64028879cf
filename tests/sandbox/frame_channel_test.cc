#include "platform/sandbox/frame_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

namespace quendle::sandbox {
namespace {

using std::chrono::steady_clock;

struct Pair {
  Pair() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    a = FrameChannel(fds[0]);
    b = FrameChannel(fds[1]);
  }
  FrameChannel a{-1};
  FrameChannel b{-1};
};

TEST(FrameChannelTest, FramesOfAnySizeArriveWhole) {
  Pair pair;
  // Larger than the socket's buffer: the sender waits for the reader.
  const std::string large(3 << 20, 'x');
  std::thread sender([&] {
    EXPECT_TRUE(pair.a.send(""));
    EXPECT_TRUE(pair.a.send(large));
  });
  EXPECT_EQ(pair.b.receive(16), "");
  EXPECT_EQ(pair.b.receive(large.size()), large);
  sender.join();
}

TEST(FrameChannelTest, ATooLongFrameIsRefusedByItsLength) {
  Pair pair;
  ASSERT_TRUE(pair.a.send("12345"));
  EXPECT_EQ(pair.b.receive(4).error(), ChannelError::kTooLarge);
}

TEST(FrameChannelTest, DeadlinesAndAnEndThatHasGone) {
  Pair pair;
  const auto start = steady_clock::now();
  EXPECT_EQ(pair.b.receive(16, start + std::chrono::milliseconds(50)).error(),
            ChannelError::kTimedOut);
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(50));
  // A sender whose reader does not read waits no longer than its deadline.
  EXPECT_EQ(pair.a
                .send(std::string(8 << 20, 'x'),
                      steady_clock::now() + std::chrono::milliseconds(50))
                .error(),
            ChannelError::kTimedOut);
  EXPECT_FALSE(pair.a.waitUntilClosed(steady_clock::now()));
  pair.b = FrameChannel(-1);
  EXPECT_TRUE(pair.a.waitUntilClosed(steady_clock::now()));
  EXPECT_EQ(pair.a.send("x").error(), ChannelError::kClosed);
}

}  // namespace
}  // namespace quendle::sandbox
