// The client's check of the agent's code, with real processes: an agent
// that could not be examined is unavailable, never untrusted; a signed
// agent running code that is not its own is untrusted, and refuses to
// start when told to load such code. (Agents whose signatures fail are in
// the failure table's tests.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/xpc/io_loop.h"
#include "platform/xpc/message_codec.h"
#include "platform/xpc/service_path.h"
#include "tests/support/foreign_code.h"
#include "tests/transport/client_fixture.h"
#include "tests/transport/signed_agents.h"
#include "tools/quendle-agent/pong.h"

namespace quendle::testing {
namespace {

constexpr char kPongReply[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
// The genuine agent reports the package's own version.
std::string GenuinePongReply() {
  return R"({"targets":["safari"],"type":"pong","updaterVersion":")" +
         agent::kPackageRelease->string() + R"("})";
}
constexpr char kUnavailable[] =
    "updater agent unavailable: agent connection failed\n";

// Under every limit of open files, a ping of a healthy agent is answered,
// or fails as a connection failure when the client runs out of
// descriptors: it is never blamed on the agent.
TEST_F(ClientTest, RunningOutOfDescriptorsIsNeverAnUntrustedAgent) {
  ASSERT_TRUE(StartReference({}));
  int answered = 0, unavailable = 0;
  // Up to a few descriptors above what a sanitizer build needs to answer:
  // the writer of the reply is examined once the client's I/O loop (its
  // own two descriptors) runs.
  for (int limit = 4; limit <= 14; ++limit) {
    std::string output;
    const int status =
        RunProgram({"/bin/sh", "-c",
                    "ulimit -n " + std::to_string(limit) + " && exec " +
                        QUENDLE_TOOL_PATH + " call ping"},
                   runtimeDir(), &output);
    SCOPED_TRACE("limit " + std::to_string(limit) + ": " + output);
    if (output.empty()) continue;  // the loader found no descriptor
    if (status == 0) {
      EXPECT_EQ(output, kPongReply);
      ++answered;
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(output, kUnavailable);
      ++unavailable;
    }
  }
  // The sweep reaches both sides of the line. (A sanitizer's runtime needs
  // descriptors of its own, to probe memory, and stops a starved program
  // before its client can fail: only the plain build shows the failure.)
  EXPECT_GT(answered, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_GT(unavailable, 0);
#endif
}

// The client judges the process that wrote the reply, as the kernel names
// it. The client's reads wait (its I/O loop is held) while writers, forked
// from this unsigned test, answer the request and end as each case says.
// A writer that has ended, and been reaped, could not be examined: the
// agent has gone, it has not failed a check. A frame of two writers is
// refused whatever became of the first.
TEST_F(ClientTest, TheWriterOfTheReplyIsJudged) {
  struct Case {
    const char* name;
    std::size_t firstWrites;  // bytes of the frame by a writer that ends
    BridgeClientError error;
  };
  const xpc::ObjectRef reply = xpc::DictionaryCreate();
  xpc::DictionarySetData(reply, "reply", kPongReply, std::strlen(kPongReply));
  // The first message of a connection has id 1.
  const std::vector<std::uint8_t> frame = xpc::EncodeMessage(reply, 2, 1);
  const Case cases[] = {
      {"a writer that has gone", frame.size(),
       BridgeClientError::unavailable("agent connection failed")},
      {"two writers", 5,
       BridgeClientError::untrustedServer("agent signing requirement failed")},
  };
  auto path = xpc::ServiceSocketPath(BridgeConstants::serviceName());
  ASSERT_TRUE(path.has_value()) << path.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
    unlink(path->c_str());
    ASSERT_EQ(
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
        0);
    ASSERT_EQ(listen(fd, 4), 0);
    int release[2];
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);

    auto held = std::make_shared<std::promise<void>>();
    std::promise<void> holding;
    xpc::internal::IoLoop::Shared().post(
        [&holding, wait = held->get_future().share()] {
          holding.set_value();
          wait.wait();
        });
    holding.get_future().wait();
    auto outcome = std::async(std::launch::async, [&] { return Call(Ping()); });

    const int connection = accept(fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    char request[4096];
    ASSERT_GT(read(connection, request, sizeof request), 0);

    // Only system calls after fork: this process has threads.
    const pid_t first = fork();
    if (first == 0) {
      _exit(write(connection, frame.data(), c.firstWrites) ==
                    static_cast<ssize_t>(c.firstWrites)
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t second = -1;
    if (c.firstWrites < frame.size()) {
      // The rest by a writer that stays until the client has judged.
      second = fork();
      if (second == 0) {
        close(release[1]);
        const std::size_t rest = frame.size() - c.firstWrites;
        const bool written = write(connection, frame.data() + c.firstWrites,
                                   rest) == static_cast<ssize_t>(rest);
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
        _exit(written ? 0 : 1);
      }
    }
    held->set_value();
    Outcome result = outcome.get();
    close(release[1]);
    close(release[0]);
    if (second > 0) {
      ASSERT_EQ(waitpid(second, &status, 0), second);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(connection);
    close(fd);
    ASSERT_FALSE(result.result.has_value());
    EXPECT_EQ(result.result.error(), c.error)
        << result.result.error().description();
  }
}

// Agents that exit while clients check them: started and stopped over and
// over while pings go out. A ping is answered or finds no agent; an agent
// that exits as it is examined (its memory and executable go before it
// ends) is never taken for an untrusted one.
TEST_F(ClientTest, AnAgentThatExitsDuringTheCheckIsNeverUntrusted) {
  std::atomic<bool> done{false};
  std::thread churn([&] {
    unsigned delay = 0;
    while (!done) {
      auto agent = AgentProcess::Start(Agents().trusted, {}, runtimeDir());
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + delay++ % 40));
    }
  });
  int answered = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    Outcome outcome = Call(Ping());
    if (outcome.result.has_value()) {
      ++answered;
      continue;
    }
    ASSERT_EQ(outcome.result.error(),
              BridgeClientError::unavailable("agent connection failed"))
        << outcome.result.error().description() << " at ping " << i;
  }
  done = true;
  churn.join();
  EXPECT_GT(answered, 0);
}

// Sanitizer builds check that their runtime is the first library loaded;
// a preloaded one comes before it.
std::string SanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options ? options : "") +
         ":verify_asan_link_order=0";
}

// A signed agent into which foreign code was preloaded, code that removed
// the variable before the agent could see it: the agent runs, and the
// client refuses it for what it has mapped. Without it, the same agent is
// trusted.
TEST_F(ClientTest, AnAgentRunningForeignCodeIsUntrusted) {
  TempFolder folder;
  const std::string foreign = security::testing::ForeignCodeIn(folder.path());
  ASSERT_FALSE(foreign.empty());
  agent_ = AgentProcess::Start(Agents().genuine, {}, runtimeDir(), std::nullopt,
                               {"LD_PRELOAD=" + foreign, SanitizerOptions()});
  ASSERT_NE(agent_, nullptr);
  EXPECT_TRUE(RefusedAsUntrusted(Call(Ping())));

  agent_.reset();
  agent_ = AgentProcess::Start(Agents().genuine, {}, runtimeDir());
  ASSERT_NE(agent_, nullptr);
  Outcome accepted = Call(Ping());
  ASSERT_TRUE(accepted.result.has_value())
      << accepted.result.error().description();
  EXPECT_EQ(Text(*accepted.result), GenuinePongReply());
}

// Told to load code that is not its own, the agent refuses to start.
TEST_F(ClientTest, TheAgentRefusesToStartWithLoaderVariablesSet) {
  for (const char* variable : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH",
                               "LD_ORIGIN_PATH", "GCONV_PATH"}) {
    SCOPED_TRACE(variable);
#ifdef __SANITIZE_THREAD__
    // The loader cannot place ThreadSanitizer's runtime beside an audit
    // library at all; the program never runs.
    if (std::string_view(variable) == "LD_AUDIT") continue;
#endif
    // The loader says it cannot find the library and goes on; the agent
    // stops.
    const std::string setting =
        std::string(variable) + "=/nonexistent/libforeign.so";
    std::string output;
    EXPECT_EQ(RunProgram({"/bin/sh", "-c",
                          "exec /usr/bin/env '" + SanitizerOptions() + "' " +
                              setting + " " + Agents().genuine + " 2>&1"},
                         runtimeDir(), &output),
              1);
    EXPECT_NE(
        output.find(std::string("quendle-agent: refusing to start with ") +
                    variable +
                    " set: it changes the code that runs in this "
                    "signed program\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("ready"), std::string::npos);
  }
}

}  // namespace
}  // namespace quendle::testing
