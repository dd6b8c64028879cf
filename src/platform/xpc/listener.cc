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
#include <cstring>
#include <optional>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/systemd/socket_activation.h"
#include "platform/xpc/accepted_connection.h"
#include "platform/xpc/io_loop.h"
#include "platform/xpc/service_path.h"
#include "platform/xpc/socket_file.h"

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

  void cancel() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // A socket handed over by systemd stays with it, clients waiting in its
    // backlog included; one bound here goes, unless another socket has been
    // put at its path since.
    if (owns_path_ && IsSocketFileAt(fd_, path_)) unlink(path_.c_str());
    IoLoop::Shared().post([fd = fd_] { IoLoop::Shared().removeAndClose(fd); });
  }

  bool atItsPath() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    return !cancelled_ && IsSocketFileAt(fd_, path_);
  }

  int socket() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    return cancelled_ ? -1 : fd_;
  }

  bool pause() { return closeDoor(false) == Stop::stopped; }
  Stop stop() { return closeDoor(true); }

  void resume() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    if (cancelled_ || !paused_) return;
    paused_ = false;
    IoLoop::Shared().modify(fd_, EPOLLIN);
  }

  void onEvents(std::uint32_t) override { acceptWaiting(); }

 private:
  // Stops accepting and, `refuse`-ing, makes the socket refuse new
  // clients; see ListenerPause() and ListenerStop().
  Stop closeDoor(bool refuse) LOCKS_EXCLUDED(mutex_) {
    struct Answer {
      port::Mutex mutex;
      port::CondVar given;
      std::optional<Stop> stop GUARDED_BY(mutex);
    };
    auto answer = std::make_shared<Answer>();
    {
      port::MutexLock lock(mutex_);
      if (cancelled_) return Stop::stopped;
      // On the loop thread, after any accept under way: every client
      // accepted so far has been queued for the service by then.
      IoLoop::Shared().post([self = shared_from_this(), answer, refuse] {
        const Stop stop = self->closeOnLoop(refuse);
        port::MutexLock given(answer->mutex);
        answer->stop = stop;
        answer->given.notifyAll();
      });
    }
    port::MutexLock lock(answer->mutex);
    while (!answer->stop) answer->given.wait(answer->mutex);
    return *answer->stop;
  }

  // The loop thread's part of closeDoor().
  Stop closeOnLoop(bool refuse) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    // Cancelled meanwhile: the socket may be closed already.
    if (cancelled_) return Stop::stopped;
    IoLoop::Shared().modify(fd_, 0);
    if (waiting()) {
      IoLoop::Shared().modify(fd_, EPOLLIN);
      return Stop::waiting;
    }
    paused_ = true;
    if (!refuse) return Stop::stopped;
    // A connect either finds the socket refusing, or is in its backlog
    // now, where it is accepted. (A socket that refuses polls readable.)
    ::shutdown(fd_, SHUT_RD);
    lock.unlock();
    return acceptWaiting() > 0 ? Stop::refusing : Stop::stopped;
  }

  bool waiting() const {
    pollfd waiting{fd_, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
  }

  // The loop thread: takes every client now in the backlog; how many.
  int acceptWaiting() {
    int accepted = 0;
    for (;;) {
      const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE) pauseAccepting();
        return accepted;
      }
      ++accepted;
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

  // Out of descriptors: the waiting client stays in the backlog and would
  // wake the loop again at once. Stop watching for a moment instead, until
  // connections have ended.
  void pauseAccepting() {
    IoLoop::Shared().modify(fd_, 0);
    auto resume =
        std::make_shared<dispatch::WorkItem>([weak = weak_from_this()] {
          auto self = weak.lock();
          if (!self) return;
          port::MutexLock lock(self->mutex_);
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
  port::Mutex mutex_;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool paused_ GUARDED_BY(mutex_) = false;
};

namespace {

// The private name a socket is bound under by this process before it is
// moved to `path`, so that it is never reachable with a wider mode. The pid
// stays with a service that executes its next program.
std::string StagingPath(const std::string& path) {
  return path + "." + std::to_string(getpid()) + ".new";
}

// The listening socket `fd` handed over for the service at `path`, made
// ready for the I/O loop. A program of this process may have handed over
// the socket it bound itself (under its staging name, then renamed); that
// one is removed at the end.
std::expected<bool, std::string> AdoptHandedSocket(int fd,
                                                   const std::string& path) {
  // Either way the file at the path must be this socket: a socket whose
  // file was moved elsewhere may be reachable by others.
  const bool bound_here =
      systemd::IsListeningUnixSocketAt(fd, StagingPath(path));
  if ((!bound_here && !systemd::IsListeningUnixSocketAt(fd, path)) ||
      !IsSocketFileAt(fd, path)) {
    return std::unexpected("it is not a listening Unix stream socket at " +
                           path);
  }
  const int flags = fcntl(fd, F_GETFL);
  // Listening again gives the socket this service's backlog.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    return std::unexpected(strerror(errno));
  }
  return bound_here;
}

// Binds a socket at `path`: under a private name, restricted to the user,
// then moved into place, over a stale socket that nobody listens on.
std::expected<int, std::string> BindSocket(const std::string& path) {
  // A socket that still answers belongs to a live service; one that
  // refuses was left behind by a process that has ended.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      return std::unexpected(path + " exists and is not a socket");
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(path);
    const bool live =
        probe >= 0 &&
        connect(probe, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) return std::unexpected("another process serves " + path);
  }
  const std::string staging = StagingPath(path);
  if (staging.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("service path is too long");
  }
  unlink(staging.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + strerror(errno));
  const sockaddr_un address = SocketAddress(staging);
  // The rename replaces a stale socket in one step: in a folder where
  // entries keep their owners (sticky), only one of this user's.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      chmod(staging.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0 ||
      rename(staging.c_str(), path.c_str()) != 0) {
    const std::string reason = strerror(errno);
    close(fd);
    unlink(staging.c_str());
    return std::unexpected("cannot listen on " + path + ": " + reason);
  }
  return fd;
}

// The listener at `path`: on the socket handed over if there is one, else
// on one bound here.
std::expected<ListenerRef, std::string> Listen(
    const std::string& path, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection,
    const std::string& refusal) {
  if (!queue || !onConnection) return std::unexpected("no queue or handler");
  int fd = options.handed;
  bool owns_path = true;
  if (fd >= 0) {
    auto bound_here = AdoptHandedSocket(fd, path);
    if (!bound_here) return std::unexpected(refusal + bound_here.error());
    owns_path = *bound_here;
  } else {
    auto bound = BindSocket(path);
    if (!bound) return std::unexpected(bound.error());
    fd = *bound;
  }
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
  const std::string refusal = "refusing the socket handed over by systemd: ";
  // The same rule as for a socket bound here: only in a private folder.
  auto path = ServiceSocketPath(name);
  if (!path) {
    return std::unexpected(options.handed >= 0 ? refusal + path.error()
                                               : path.error());
  }
  return Listen(*path, std::move(queue), options, std::move(onConnection),
                refusal);
}

std::expected<ListenerRef, std::string> InstalledListenerCreate(
    const char* name, dispatch::QueueRef queue, ListenerOptions options,
    std::function<void(ConnectionRef)> onConnection) {
  if (name == nullptr) return std::unexpected("no service name");
  auto path = InstalledServiceSocketPath(name);
  if (!path) return std::unexpected("no socket of its own: " + path.error());
  return Listen(*path, std::move(queue), options, std::move(onConnection),
                "refusing its own socket handed over: ");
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

Stop ListenerStop(const ListenerRef& listener) {
  return listener ? listener->stop() : Stop::stopped;
}

bool ListenerAtItsPath(const ListenerRef& listener) {
  return listener && listener->atItsPath();
}

int ListenerSocket(const ListenerRef& listener) {
  return listener ? listener->socket() : -1;
}

}  // namespace quendle::xpc
