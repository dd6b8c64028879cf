#include "platform/host/native_messaging_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/json_writer.h"
#include "platform/host/extension_keys.h"
#include "platform/host/native_message_decoder.h"
#include "tests/host/frame_bytes.h"

namespace quendle::host {
namespace {

using foundation::Value;
using testing::FrameOf;
using testing::Header;
using testing::SplitFrames;

const Value kUnsendable = Value::Object({{"type", "error"}});

void Complete(const ExtensionContextRef& context, Value reply) {
  std::vector<ExtensionItem> items(1);
  items[0].userInfo.emplace();
  items[0].userInfo->emplace(std::string(SFExtensionMessageKey),
                             std::move(reply));
  context->completeRequestReturningItems(std::move(items), nullptr);
}

// The message of a request, as the test's replies echo it.
Value MessageOf(const ExtensionContextRef& context) {
  const auto& item = std::get<ExtensionItem>(context->inputItems().at(0));
  auto it = item.userInfo->find(SFExtensionMessageKey);
  return it == item.userInfo->end() ? Value("none") : it->second;
}

std::string Text(const Value& value) {
  return foundation::WriteJSONFragment(value).value();
}

// Runs the host over two real pipes: writes `input` and closes it, then
// collects everything the host writes until it is done.
struct ServeResult {
  int status = -1;
  std::string output;
  std::vector<std::string> diagnostics;
};

struct Limits {
  std::size_t maxMessageBytes = 64;
  std::size_t maxReplyBytes = 256;
  std::size_t maxRequestsInFlight = kMaxRequestsInFlight;
  std::size_t maxBytesInFlight = kMaxBytesInFlight;
};

ServeResult Serve(const std::string& input, const BeginRequest& beginRequest,
                  Limits limits = {}) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  ServeResult run;
  std::mutex mutex;
  std::thread host([&] {
    FileDescriptorSource source(in[0]);
    FileDescriptorSink sink(out[1]);
    NativeHostOptions options;
    options.maxMessageBytes = limits.maxMessageBytes;
    options.maxReplyBytes = limits.maxReplyBytes;
    options.maxRequestsInFlight = limits.maxRequestsInFlight;
    options.maxBytesInFlight = limits.maxBytesInFlight;
    options.unsendableReply = kUnsendable;
    options.diagnostic = [&](std::string_view line) {
      std::lock_guard lock(mutex);
      run.diagnostics.emplace_back(line);
    };
    run.status = ServeNativeMessages(source, sink, beginRequest, options);
    ::close(out[1]);
  });
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n =
          ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  host.join();
  ::close(in[0]);
  ::close(out[0]);
  return run;
}

TEST(NativeMessagingHost, AnswersEveryFrameOnceInOneStream) {
  const std::string input =
      FrameOf(R"({"type":"ping"})") + FrameOf("not json") + FrameOf("[1,2.5]") +
      Header(65) + std::string(65, ' ') + FrameOf("\"\xFF\"") + FrameOf("{}");
  ServeResult run = Serve(input, [](const ExtensionContextRef& context) {
    Complete(context, MessageOf(context));
  });
  EXPECT_EQ(run.status, 0);
  auto frames = SplitFrames(run.output);
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(*frames, (std::vector<std::string>{R"({"type":"ping"})", "\"none\"",
                                               "[1,2.5]", "\"none\"",
                                               "\"none\"", "{}"}));
  EXPECT_EQ(run.diagnostics.size(), 3u);
}

// The script pairs replies with its messages by order alone, so a request
// that is quick (here: completed before beginRequest returns) waits for the
// ones before it.
TEST(NativeMessagingHost, WritesRepliesInFrameOrderWhateverOrderTheyComplete) {
  std::mutex mutex;
  std::vector<ExtensionContextRef> pending;
  std::thread completer;
  ServeResult run =
      Serve(FrameOf("1") + FrameOf("2") + FrameOf("3") + FrameOf("4"),
            [&](const ExtensionContextRef& context) {
              if (MessageOf(context) == Value(2)) {
                Complete(context, MessageOf(context));
                return;
              }
              std::lock_guard lock(mutex);
              pending.push_back(context);
              if (pending.size() < 3) return;
              // Answered after the input has ended, last request first.
              completer = std::thread([requests = std::move(pending)] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
                  Complete(*it, MessageOf(*it));
                }
              });
            });
  completer.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SplitFrames(run.output),
            (std::vector<std::string>{"1", "2", "3", "4"}));
}

// Requests are begun only while fewer than the bound are unanswered (and
// their messages leave room for the next frame in the bytes allowed): the
// completer answers the oldest one only once the host has as many in flight
// as it should allow, so a host that begins more, or fewer, fails.
TEST(NativeMessagingHost, BoundsTheRequestsInFlight) {
  constexpr std::size_t kBodyBytes = 40;
  std::size_t footprint = 0;  // of each message, decoded
  ASSERT_TRUE(DecodeNativeMessage(
      "\"" + std::string(kBodyBytes - 2, '.') + "\"", &footprint));
  struct Case {
    const char* name;
    std::size_t maxRequestsInFlight;
    std::size_t maxBytesInFlight;
    std::size_t expectedInFlight;
  };
  const Case cases[] = {
      {"by count", 4, kMaxBytesInFlight, 4},
      {"by bytes", kMaxRequestsInFlight, 2 * footprint + kBodyBytes - 1, 2},
      {"a frame over the bytes, alone", kMaxRequestsInFlight, kBodyBytes - 1,
       1},
  };
  constexpr std::size_t kFrames = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kFrames; ++i) {
      std::string body = "\"" + std::to_string(i);
      body.resize(kBodyBytes - 1, '.');
      body += '"';
      input += FrameOf(body);
      expected.push_back(body);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ExtensionContextRef> begun;
    std::size_t completed = 0;
    std::size_t mostInFlight = 0;
    bool stuck = false;
    std::thread completer([&] {
      std::unique_lock lock(mutex);
      while (completed < kFrames) {
        const bool full = changed.wait_for(lock, std::chrono::seconds(5), [&] {
          return begun.size() - completed == c.expectedInFlight ||
                 begun.size() == kFrames;
        });
        if (!full) {
          stuck = true;  // fewer in flight than allowed
          for (; completed < begun.size(); ++completed) {
            Complete(begun[completed], Value("late"));
          }
          if (begun.size() == kFrames) break;
          continue;
        }
        // Counted first: the host may begin the next request as soon as the
        // reply is written, before Complete() returns.
        ExtensionContextRef oldest = begun[completed++];
        lock.unlock();
        Complete(oldest, MessageOf(oldest));
        lock.lock();
      }
    });
    ServeResult run =
        Serve(input,
              [&](const ExtensionContextRef& context) {
                std::lock_guard lock(mutex);
                begun.push_back(context);
                mostInFlight = std::max(mostInFlight, begun.size() - completed);
                changed.notify_all();
              },
              {.maxMessageBytes = 64,
               .maxReplyBytes = 256,
               .maxRequestsInFlight = c.maxRequestsInFlight,
               .maxBytesInFlight = c.maxBytesInFlight});
    completer.join();
    EXPECT_FALSE(stuck);
    EXPECT_EQ(mostInFlight, c.expectedInFlight);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(SplitFrames(run.output), expected);
  }
}

TEST(NativeMessagingHost, RepliesThatCannotGoOutAreReplaced) {
  const std::string unsendable = Text(kUnsendable);
  struct Case {
    const char* name;
    BeginRequest beginRequest;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"completed twice",
       [](const ExtensionContextRef& context) {
         Complete(context, Value(1));
         Complete(context, Value(2));
       },
       {"1"}},
      {"dropped", [](const ExtensionContextRef&) {}, {unsendable}},
      {"over the reply limit",
       [](const ExtensionContextRef& context) {
         Complete(context, Value(std::string(300, 'x')));
       },
       {unsendable}},
      {"not JSON",
       [](const ExtensionContextRef& context) {
         Complete(context, Value(foundation::Bytes{1, 2}));
       },
       {unsendable}},
      {"no reply item",
       [](const ExtensionContextRef& context) {
         context->completeRequestReturningItems({}, nullptr);
       },
       {unsendable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServeResult run = Serve(FrameOf("{}"), c.beginRequest);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(SplitFrames(run.output), c.frames);
    EXPECT_EQ(run.diagnostics.size(), 1u);
  }
}

TEST(NativeMessagingHost, TruncatedInputEndsTheStreamAfterTheLastWholeFrame) {
  ServeResult run = Serve(FrameOf("[1]") + Header(10) + "[2",
                          [](const ExtensionContextRef& context) {
                            Complete(context, MessageOf(context));
                          });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(SplitFrames(run.output), std::vector<std::string>{"[1]"});
  ASSERT_EQ(run.diagnostics.size(), 1u);
  EXPECT_NE(run.diagnostics[0].find("ended inside message 2"),
            std::string::npos);
}

}  // namespace
}  // namespace quendle::host
