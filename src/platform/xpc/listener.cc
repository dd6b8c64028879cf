#include "platform/xpc/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/systemd/socket_activation.h"
#include "platform/xpc/accepted_connection.h"
#include "platform/xpc/io_loop.h"
#include "platform/xpc/service_path.h"

namespace quendle::xpc {

using internal::IoLoop;

// The listening socket, watched by the I/O loop.
class Listener final : public internal::IoHandler,
                       public std::enable_shared_from_this<Listener> {
 public:
  // `path` is removed at the end when the listener has bound it itself.
  Listener(int fd, std::string path, bool owns_path, dispatch::QueueRef queue,
           ListenerOptions options,
           std::function<void(ConnectionRef)> on_connection)
      : fd_(fd),
        path_(std::move(path)),
        owns_path_(owns_path),
        queue_(std::move(queue)),
        options_(options),
        on_connection_(std::move(on_connection)) {}

  void start() {
    IoLoop::Shared().post([self = shared_from_this()] {
      if (!IoLoop::Shared().add(self->fd_, EPOLLIN, self)) close(self->fd_);
    });
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // A socket handed over stays with the one who made it, clients waiting
    // in its backlog included.
    if (owns_path_) unlink(path_.c_str());
    IoLoop::Shared().post([fd = fd_] { IoLoop::Shared().removeAndClose(fd); });
  }

  int socket() {
    std::lock_guard lock(mutex_);
    return cancelled_ ? -1 : fd_;
  }

  bool pause() {
    struct Answer {
      std::mutex mutex;
      std::condition_variable given;
      std::optional<bool> paused;
    };
    auto answer = std::make_shared<Answer>();
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return true;
      // On the loop thread, after any accept under way: every client
      // accepted so far has been queued for the service by then.
      IoLoop::Shared().post([self = shared_from_this(), answer] {
        std::lock_guard lock(self->mutex_);
        // Cancelled meanwhile: the socket may be closed already.
        bool idle = true;
        if (!self->cancelled_) {
          IoLoop::Shared().modify(self->fd_, 0);
          pollfd waiting{self->fd_, POLLIN, 0};
          idle = poll(&waiting, 1, 0) == 0;
          if (!idle) IoLoop::Shared().modify(self->fd_, EPOLLIN);
          self->paused_ = idle;
        }
        std::lock_guard given(answer->mutex);
        answer->paused = idle;
        answer->given.notify_all();
      });
    }
    std::unique_lock lock(answer->mutex);
    answer->given.wait(lock, [&] { return answer->paused.has_value(); });
    return *answer->paused;
  }

  void resume() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || !paused_) return;
    paused_ = false;
    IoLoop::Shared().modify(fd_, EPOLLIN);
  }

  void onEvents(std::uint32_t) override {
    for (;;) {
      const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE) pauseAccepting();
        return;
      }
      auto connection = internal::AcceptedConnectionCreate(fd, queue_);
      // A client of another user is dropped (its socket closed) unseen.
      if (!connection || (options_.sameUserOnly &&
                          ConnectionGetEuid(connection) != geteuid())) {
        continue;
      }
      queue_->async([on_connection = on_connection_, connection] {
        on_connection(connection);
      });
    }
  }

 private:
  // Out of descriptors: the waiting client stays in the backlog and would
  // wake the loop again at once. Stop watching for a moment instead, until
  // connections have ended.
  void pauseAccepting() {
    IoLoop::Shared().modify(fd_, 0);
    auto resume =
        std::make_shared<dispatch::WorkItem>([weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          std::lock_guard lock(self->mutex_);
          if (!self->cancelled_ && !self->paused_) {
            IoLoop::Shared().modify(self->fd_, EPOLLIN);
          }
        });
    dispatch::AsyncAfter(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
        dispatch::GlobalQueue(dispatch::QualityOfService::utility), resume);
  }

  const int fd_;
  const std::string path_;
  const bool owns_path_;
  const dispatch::QueueRef queue_;
  const ListenerOptions options_;
  const std::function<void(ConnectionRef)> on_connection_;
  std::mutex mutex_;
  bool cancelled_ = false;
  bool paused_ = false;
};

namespace {

// The private name a socket is bound under by this process before it is
// moved to `path`, so that it is never reachable with a wider mode. The pid
// stays with a service that executes its next program.
std::string StagingPath(const std::string& path) {
  return path + "." + std::to_string(getpid()) + ".new";
}

struct HandedSocket {
  int fd;
  bool boundHere;  // by this process, before it executed its next program
};

// The listening socket that systemd handed over for the service at `path`,
// made ready for the I/O loop. A program of this process may have handed
// over the socket it bound itself.
std::expected<HandedSocket, std::string> AdoptHandedSocket(
    const std::expected<std::string, std::string>& path) {
  constexpr int fd = systemd::kFirstHandedSocket;
  const std::string refusal = "refusing the socket handed over by systemd: ";
  // The same rule as for a socket bound here: only in a private folder.
  if (!path) return std::unexpected(refusal + path.error());
  const bool bound_here =
      systemd::IsListeningUnixSocketAt(fd, StagingPath(*path));
  if (!bound_here && !systemd::IsListeningUnixSocketAt(fd, *path)) {
    return std::unexpected(refusal + "it is not a listening Unix stream " +
                           "socket at " + *path);
  }
  const int flags = fcntl(fd, F_GETFL);
  // Listening again gives the socket this service's backlog. (Clients
  // judge the process that writes each reply, not the one that made or
  // last listened on the socket.)
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    return std::unexpected(refusal + strerror(errno));
  }
  return HandedSocket{fd, bound_here};
}

ListenerRef StartListener(int fd, const std::string& path, bool owns_path,
                          dispatch::QueueRef queue, ListenerOptions options,
                          std::function<void(ConnectionRef)> onConnection) {
  auto listener = std::make_shared<Listener>(
      fd, path, owns_path, std::move(queue), options, std::move(onConnection));
  listener->start();
  return listener;
}

}  // namespace

std::expected<ListenerRef, std::string> ListenerCreate(
    const char* name, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection) {
  if (name == nullptr) return std::unexpected("no service name");
  if (!queue || !onConnection) return std::unexpected("no queue or handler");
  auto path = ServiceSocketPath(name);

  auto handed = systemd::TakeHandedSockets();
  if (!handed) return std::unexpected(handed.error());
  if (*handed > 1) {
    return std::unexpected("systemd handed over " + std::to_string(*handed) +
                           " sockets; the service listens on one");
  }
  if (*handed == 1) {
    auto handed = AdoptHandedSocket(path);
    if (!handed) return std::unexpected(handed.error());
    return StartListener(handed->fd, *path, handed->boundHere, std::move(queue),
                         options, std::move(onConnection));
  }
  if (!path) return std::unexpected(path.error());

  // A socket that still answers belongs to a live service; one that
  // refuses was left behind by a process that has ended.
  struct stat info;
  if (lstat(path->c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      return std::unexpected(*path + " exists and is not a socket");
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(*path);
    const bool live =
        probe >= 0 &&
        connect(probe, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) return std::unexpected("another process serves " + *path);
    unlink(path->c_str());
  }

  // Bind under a private name, restrict the mode, then move it into place.
  const std::string staging = StagingPath(*path);
  if (staging.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("service path is too long");
  }
  unlink(staging.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + strerror(errno));
  const sockaddr_un address = SocketAddress(staging);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      chmod(staging.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0 ||
      rename(staging.c_str(), path->c_str()) != 0) {
    const std::string reason = strerror(errno);
    close(fd);
    unlink(staging.c_str());
    return std::unexpected("cannot listen on " + *path + ": " + reason);
  }
  return StartListener(fd, *path, true, std::move(queue), options,
                       std::move(onConnection));
}

void ListenerCancel(const ListenerRef& listener) {
  if (listener) listener->cancel();
}

bool ListenerPause(const ListenerRef& listener) {
  return listener ? listener->pause() : true;
}

void ListenerResume(const ListenerRef& listener) {
  if (listener) listener->resume();
}

int ListenerSocket(const ListenerRef& listener) {
  return listener ? listener->socket() : -1;
}

}  // namespace quendle::xpc
