// The client's check of the agent's code, with real processes: an agent
// that could not be examined is unavailable, never untrusted. (Agents that
// were examined and found wanting are in the failure table's tests.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "extension/bridge_constants.h"
#include "platform/xpc/service_path.h"
#include "tests/transport/client_fixture.h"

namespace quendle::testing {
namespace {

constexpr char kPongReply[] =
    R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
constexpr char kUnavailable[] =
    "updater agent unavailable: agent connection failed\n";

// Under every limit of open files, a ping of a healthy agent is answered,
// or fails as a connection failure when the client runs out of
// descriptors: it is never blamed on the agent.
TEST_F(ClientTest, RunningOutOfDescriptorsIsNeverAnUntrustedAgent) {
  ASSERT_TRUE(StartReference({}));
  int answered = 0, unavailable = 0;
  for (int limit = 4; limit <= 16; ++limit) {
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
  // The sweep reaches both sides of the line.
  EXPECT_GT(answered, 0);
  EXPECT_GT(unavailable, 0);
}

// The kernel names the process that called listen() as the peer of every
// connection to a socket. Here that process has exited, and been reaped,
// before the client connects: the peer has gone, it has not failed a check.
TEST_F(ClientTest, AnAgentThatHasGoneIsUnavailableNotUntrusted) {
  auto path = xpc::ServiceSocketPath(BridgeConstants::serviceName());
  ASSERT_TRUE(path.has_value()) << path.error();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path->c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const pid_t listener = fork();
  if (listener == 0) _exit(listen(fd, 16) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(listener, &status, 0), listener);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Outcome outcome = Call(Ping());
  close(fd);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error(),
            BridgeClientError::unavailable("agent connection failed"))
      << outcome.result.error().description();
}

}  // namespace
}  // namespace quendle::testing
