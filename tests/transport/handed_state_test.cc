// Who may hand a program its state: only the socket pair that this very
// process made, with its present ids, is believed. A connection to a
// listener also reports ids of this process when it was this process that
// listened last, and whoever holds that listener writes what the other end
// reads, so such a connection is refused however its ids read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/systemd/program_handover.h"
#include "tests/support/temp_folder.h"

namespace quendle::testing {
namespace {

constexpr char kState[] = R"({"jobs":{"jobs":[]}})";

// A child of this process that writes kState on `fd` and waits for the
// end `other` to close, as a holder does. What it writes carries its
// credentials, as the previous program asks for them.
pid_t StartHolder(int fd, int other) {
  const int on = 1;
  if (::setsockopt(other, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(other);
    const ssize_t size = static_cast<ssize_t>(std::strlen(kState));
    if (::send(fd, kState, std::strlen(kState), MSG_NOSIGNAL) != size) {
      ::_exit(1);
    }
    ::shutdown(fd, SHUT_WR);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(fd);
  return child;
}

// Hands `fd` to TakeHandedState() as the previous program would name it.
std::expected<std::optional<systemd::HandedState>, std::string> Take(int fd) {
  ::setenv(systemd::kHandedStateVariable, std::to_string(fd).c_str(), 1);
  return systemd::TakeHandedState(4096);
}

TEST(HandedStateTest, APairOfThisProcessIsTaken) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t holder = StartHolder(pair[0], pair[1]);
  ASSERT_GT(holder, 0);
  auto state = Take(pair[1]);
  ASSERT_TRUE(state.has_value()) << state.error();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->bytes(), kState);
  EXPECT_EQ((*state)->holder(), holder);
}

// This process listens (as an agent does on a socket handed to it), a
// connection comes in, and a child of this process writes on the accepted
// end: the connection's ids are this process's, yet it is no pair.
TEST(HandedStateTest, AConnectionToAListenerOfThisProcessIsRefused) {
  TempFolder folder;
  const std::string path = folder.path() + "/listener";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address),
            0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const int connected = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(connected, reinterpret_cast<const sockaddr*>(&address),
                      sizeof address),
            0);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ::close(listener);
  const pid_t holder = StartHolder(accepted, connected);
  ASSERT_GT(holder, 0);
  // Refused or taken, the socket is closed at the end, and the holder goes.
  EXPECT_FALSE(Take(connected).has_value());
  EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
}

}  // namespace
}  // namespace quendle::testing
