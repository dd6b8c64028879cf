#include "platform/systemd/program_handover.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/systemd/socket_activation.h"

extern char** environ;

namespace quendle::systemd {
namespace {

// How long a holder waits for the new program, and the new program for
// the state.
constexpr int kHolderWaitMs = 30'000;
constexpr time_t kReadTimeoutSeconds = 10;

std::string Failure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The holder, in the forked child of a threaded process: system calls
// only, no allocation. Writes the state, then waits until the new program
// has closed its end, `other`, of which it lets its own copy go first.
[[noreturn]] void Hold(int fd, int other, const char* data, std::size_t size) {
  ::close(other);
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(1);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  pollfd end{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&end, 1, kHolderWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    char byte;
    if (ready <= 0 || ::read(fd, &byte, 1) <= 0) ::_exit(0);
  }
}

// The variables of this environment that `keep` names, then the
// hand-over's own.
std::vector<std::string> HandoverEnvironment(const Handover& handover,
                                             int state_fd) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    for (const std::string_view kept : handover.keep) {
      if (name == kept) {
        entries.emplace_back(text);
        break;
      }
    }
  }
  std::string names;
  for (const HandedSocket& socket : handover.sockets) {
    if (!names.empty()) names += ':';
    names += socket.name;
  }
  entries.push_back("LISTEN_FDS=" + std::to_string(handover.sockets.size()));
  entries.push_back("LISTEN_PID=" + std::to_string(::getpid()));
  entries.push_back("LISTEN_FDNAMES=" + names);
  entries.push_back(std::string(kHandedStateVariable) + "=" +
                    std::to_string(state_fd));
  return entries;
}

}  // namespace

std::string ExecWithHandover(const Handover& handover) {
  if (handover.state.empty()) return "no state to hand over";
  const int count = static_cast<int>(handover.sockets.size());
  // Every descriptor made here lies above the sockets' places.
  const int above = kFirstHandedSocket + count;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return Failure("socketpair");
  }
  // The new program's end: the kernel marks what the holder writes with the
  // holder's credentials.
  const int kept = ::fcntl(pair[1], F_DUPFD_CLOEXEC, above);
  ::close(pair[1]);
  const int on = 1;
  if (kept < 0 ||
      ::setsockopt(kept, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    const std::string reason = Failure("the state's socket");
    ::close(pair[0]);
    if (kept >= 0) ::close(kept);
    return reason;
  }
  // The sockets, out of the way of their places.
  std::vector<int> copies;
  for (const HandedSocket& socket : handover.sockets) {
    copies.push_back(::fcntl(socket.fd, F_DUPFD_CLOEXEC, above));
    if (copies.back() < 0) {
      const std::string reason = Failure("a listening socket");
      for (int copy : copies) {
        if (copy >= 0) ::close(copy);
      }
      ::close(pair[0]);
      ::close(kept);
      return reason;
    }
  }
  std::vector<std::string> entries = HandoverEnvironment(handover, kept);
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  std::vector<std::string> words{handover.path};
  words.insert(words.end(), handover.arguments.begin(),
               handover.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t holder = ::fork();
  if (holder == 0) {
    Hold(pair[0], kept, handover.state.data(), handover.state.size());
  }
  ::close(pair[0]);
  std::string reason;
  if (holder < 0) {
    reason = Failure("fork");
  } else {
    // A descriptor made by dup2() is left open across the exec.
    bool ready = true;
    for (int i = 0; i < count && ready; ++i) {
      ready = ::dup2(copies[static_cast<std::size_t>(i)],
                     kFirstHandedSocket + i) == kFirstHandedSocket + i;
    }
    const int flags = ::fcntl(kept, F_GETFD);
    ready =
        ready && flags >= 0 && ::fcntl(kept, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    if (ready) ::execve(handover.path.c_str(), argv.data(), environment.data());
    reason = Failure("cannot execute " + handover.path);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  for (int copy : copies) ::close(copy);
  ::close(kept);
  return reason;
}

HandedState::HandedState(HandedState&& other) noexcept
    : bytes_(std::move(other.bytes_)), holder_(other.holder_), fd_(other.fd_) {
  other.holder_ = 0;
  other.fd_ = -1;
}

HandedState::~HandedState() {
  if (fd_ >= 0) ::close(fd_);  // the holder sees the end and exits
  if (holder_ > 0) ::waitpid(holder_, nullptr, 0);
}

std::expected<std::optional<HandedState>, std::string> TakeHandedState(
    std::size_t maxBytes) {
  const char* value = std::getenv(kHandedStateVariable);
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  ::unsetenv(kHandedStateVariable);
  char* end = nullptr;
  const long fd = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || fd < 0 || fd > 1 << 20 ||
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) {
    return std::unexpected(std::string(kHandedStateVariable) + " '" + text +
                           "' names no open descriptor");
  }
  const int socket = static_cast<int>(fd);
  auto refuse = [&](const std::string& why) {
    ::close(socket);
    return std::unexpected("refusing the state handed over: " + why);
  };
  // Who made the pair, before anything on it is believed: this process,
  // as it is now, or someone who started this program with a pair of
  // their own.
  ucred maker{};
  socklen_t length = sizeof maker;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &maker, &length) != 0 ||
      length != sizeof maker) {
    return refuse(Failure("it is not a socket pair"));
  }
  if (maker.pid != ::getpid() || maker.uid != ::geteuid() ||
      maker.gid != ::getegid()) {
    return refuse("it was not made by this program's predecessor");
  }
  // Only a pair's ids are fixed when it is made. A connection to a listener
  // carries the ids the listener had at its latest listen(), and a program
  // of this process may have listened on a socket that someone else holds
  // too (it listens again on the sockets handed to it): that someone then
  // writes what this end reads. The peer of a connection is named as its
  // listener is, and a listener always has a name; a pair's ends have none.
  sockaddr_un peer{};
  socklen_t peer_length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) !=
          0 ||
      peer_length != sizeof peer.sun_family) {
    return refuse("it is not a socket pair");
  }
  const timeval timeout{kReadTimeoutSeconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  pid_t sender = 0;
  for (;;) {
    char buffer[65536];
    iovec part{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(Failure("it cannot be read"));
    if (n == 0) break;
    pid_t from = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        from = credentials.pid;
      }
    }
    if (from <= 0 || (sender != 0 && from != sender)) {
      return refuse("its sender is not known");
    }
    sender = from;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > maxBytes) return refuse("it is too large");
  }
  // Still running, and a child of this process: the holder its previous
  // program left, waiting for the end.
  if (sender <= 0 || ::waitpid(sender, nullptr, WNOHANG) != 0) {
    return refuse("it was not handed over by a child of this process");
  }
  return HandedState(std::move(bytes), sender, socket);
}

}  // namespace quendle::systemd
