// Text recognition through the host program as a browser drives it, on two
// cores: whatever an image does, its reply and a ping behind it come within
// the time budget and a second, and a host whose input is closed drops the
// images still queued and ends within the same bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/base64.h"
#include "platform/host/native_message_decoder.h"
#include "tests/host/child_process.h"
#include "tests/host/frame_bytes.h"
#include "tests/ocr/review_images.h"

namespace quendle {
namespace {

using foundation::Value;
using std::chrono::steady_clock;

// The budget and the most a reply may come after it.
constexpr auto kBound = std::chrono::seconds(7);

// A host on pipes, pinned to two of the cores this test may use; its
// worker inherits the pinning.
class HostSession {
 public:
  HostSession() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    testing::SpawnArguments spawn(QUENDLE_NATIVE_HOST_PATH, {}, {});
    if (posix_spawn(&pid_, QUENDLE_NATIVE_HOST_PATH, &actions, nullptr,
                    spawn.argv(), spawn.envp()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    cpu_set_t ours, two;
    CPU_ZERO(&two);
    if (pid_ > 0 && sched_getaffinity(0, sizeof ours, &ours) == 0) {
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &ours)) {
          CPU_SET(cpu, &two);
          ++taken;
        }
      }
      sched_setaffinity(pid_, sizeof two, &two);
    }
  }
  ~HostSession() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  void send(const std::string& body) {
    const std::string frame = testing::FrameOf(body);
    for (std::size_t at = 0; at < frame.size();) {
      const ssize_t written =
          ::write(input_, frame.data() + at, frame.size() - at);
      if (written <= 0) return;
      at += static_cast<std::size_t>(written);
    }
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next reply, if it comes by `deadline`.
  std::optional<Value> reply(steady_clock::time_point deadline) {
    char header[4];
    if (!read(header, 4, deadline)) return std::nullopt;
    std::uint32_t length;
    std::memcpy(&length, header, 4);
    std::string body(length, '\0');
    if (!read(body.data(), length, deadline)) return std::nullopt;
    auto decoded = host::DecodeNativeMessage(body);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }

  // Whether the host ended by `deadline`, and with status 0.
  bool endsCleanlyBy(steady_clock::time_point deadline) {
    while (steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  bool read(char* data, std::size_t size, steady_clock::time_point deadline) {
    while (size > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - steady_clock::now());
      pollfd entry = {.fd = output_, .events = POLLIN, .revents = 0};
      if (left.count() <= 0 ||
          ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      const ssize_t got = ::read(output_, data, size);
      if (got <= 0) return false;
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

std::string RecognitionMessage(const foundation::Bytes& image,
                               std::string_view type) {
  return R"({"type":"quendle:localLines","dataUrl":"data:image/)" +
         std::string(type) + ";base64," + foundation::EncodeBase64(image) +
         "\"}";
}

class HostReviewImagesTest
    : public ::testing::TestWithParam<testing::ReviewImage> {};

TEST_P(HostReviewImagesTest, AndAPingBehindThemAreAnsweredInTime) {
  const std::string message =
      RecognitionMessage(GetParam().make(), GetParam().type);
  HostSession host;
  ASSERT_TRUE(host.started());
  const auto sent = steady_clock::now();
  host.send(message);
  host.send(R"({"type":"ping"})");
  const auto rows = host.reply(sent + kBound);
  ASSERT_TRUE(rows) << "no reply to the image in time";
  EXPECT_NE(rows->find("rows"), nullptr);
  const auto pong = host.reply(sent + kBound);
  ASSERT_TRUE(pong) << "no reply to the ping in time";
  EXPECT_NE(pong->find("type"), nullptr);  // no agent: a failure object
  RecordProperty(
      "milliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                           steady_clock::now() - sent)
                           .count()));
  host.closeInput();
  EXPECT_TRUE(host.endsCleanlyBy(steady_clock::now() + kBound));
}

INSTANTIATE_TEST_SUITE_P(Review, HostReviewImagesTest,
                         ::testing::ValuesIn(testing::ReviewImages()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(HostRecognitionTest, AClosedInputDropsTheQueuedImagesAndEndsTheHost) {
  const std::string dense = RecognitionMessage(testing::DensePage(), "png");
  HostSession host;
  ASSERT_TRUE(host.started());
  const auto sent = steady_clock::now();
  for (int i = 0; i < 3; ++i) host.send(dense);
  host.closeInput();
  // The first is read until its deadline; the two behind it get no rows at
  // once, in order.
  for (int i = 0; i < 3; ++i) {
    const auto reply = host.reply(sent + kBound);
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(*reply, Value::Object({{"rows", foundation::Array{}}})) << i;
  }
  EXPECT_TRUE(host.endsCleanlyBy(sent + kBound));
}

}  // namespace
}  // namespace quendle
