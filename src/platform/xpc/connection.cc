#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/security/security.h"
#include "platform/version/platform_version.h"
#include "platform/xpc/accepted_connection.h"
#include "platform/xpc/io_loop.h"
#include "platform/xpc/message_codec.h"
#include "platform/xpc/service_path.h"
#include "platform/xpc/xpc.h"

namespace quendle::xpc {

using internal::IoLoop;

namespace {

// A connect to a service whose backlog is full waits this long at most, and
// so does a client for the installed agent it wakes.
constexpr int kConnectTimeoutSeconds = 5;
// How often a client that woke the installed agent looks for its socket
// meanwhile.
constexpr std::chrono::milliseconds kWakePoll{10};

void Deliver(const dispatch::QueueRef& queue, Handler handler,
             ObjectRef value) {
  if (!handler) return;
  queue->async([handler = std::move(handler), value = std::move(value)] {
    handler(value);
  });
}

bool PeerCredentials(int fd, uid_t& uid, pid_t& pid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  uid = credentials.uid;
  pid = credentials.pid;
  return true;
}

std::uint32_t TicksSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  static const long ticks_per_second = sysconf(_SC_CLK_TCK);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) *
                                        ticks_per_second +
                                    static_cast<std::uint64_t>(now.tv_nsec) *
                                        ticks_per_second / 1'000'000'000);
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 ||
                        fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

}  // namespace

// One end of a connection. State that senders, the connecting thread and
// the I/O loop share is guarded by mutex_ (clang checks the annotations);
// the frame reader and the writer checks belong to the I/O loop thread.
class Connection final : public internal::IoHandler,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::string service, dispatch::QueueRef target, bool valid)
      : service_(std::move(service)),
        target_(std::move(target)),
        invalid_from_start_(!valid) {}

  // The service's end of an accepted socket.
  Connection(int fd, uid_t uid, pid_t pid, dispatch::QueueRef target)
      : target_(std::move(target)),
        accepted_(true),
        accepted_fd_(fd),
        peer_uid_(uid),
        peer_pid_(pid) {}

  ~Connection() override {
    if (accepted_fd_ >= 0) close(accepted_fd_);
  }

  void setEventHandler(Handler handler) {
    port::MutexLock lock(mutex_);
    if (!cancelled_) event_handler_ = std::move(handler);
  }

  int setRequirement(const char* text) {
    if (text == nullptr) return 1;
    auto requirement = security::RequirementCreateWithString(text);
    if (!requirement) return 1;
    port::MutexLock lock(mutex_);
    if (resumed_) return 1;
    requirement_ = std::move(*requirement);
    return 0;
  }

  void resume() {
    {
      port::MutexLock lock(mutex_);
      if (resumed_ || cancelled_) return;
      resumed_ = true;
    }
    if (accepted_) {
      int fd = accepted_fd_;
      accepted_fd_ = -1;
      // A client sends its request as it connects: what is there already
      // is read here, a hop to the I/O thread less. Nothing else reads the
      // socket before connected() hands it to the loop.
      readAvailable(fd);
      connected(fd);
      return;
    }
    // A service that takes the connection at once is connected here, a
    // thread hop less on every operation; one whose queue is full would
    // make the caller wait, so a pool thread waits for it.
    if (connect(false)) return;
    dispatch::GlobalQueue(dispatch::QualityOfService::unspecified)
        ->async([self = shared_from_this()] { self->connect(true); });
  }

  // False when the message was not sent.
  bool send(const ObjectRef& message, dispatch::QueueRef reply_queue,
            Handler handler) {
    if (!reply_queue) reply_queue = target_;
    port::MutexLock lock(mutex_);
    const std::uint64_t id = next_id_++;
    const bool wants_reply = static_cast<bool>(handler);
    const std::uint64_t in_reply_to = message ? message->inReplyTo : 0;
    std::vector<std::uint8_t> frame = EncodeMessage(message, id, in_reply_to);
    if (closed_ || closing_) {
      // A connection may fail (a peer that fails the requirement, say)
      // before its first message is sent: the message learns why.
      const ObjectRef error =
          closed_ && !cancelled_ ? close_reason_ : ErrorConnectionInvalid();
      lock.unlock();
      Deliver(reply_queue, std::move(handler), error);
      return false;
    }
    if (frame.empty()) {
      lock.unlock();
      Deliver(reply_queue, std::move(handler), ErrorConnectionInvalid());
      refuseToSend(message, id, in_reply_to);
      return false;
    }
    if (wants_reply) {
      awaiting_.emplace(id,
                        Pending{std::move(reply_queue), std::move(handler)});
    }
    if (fd_ < 0) {
      unsent_.push_back(std::move(frame));
      return true;
    }
    // Written here rather than on the I/O thread: one thread hop less on
    // every request and every reply.
    const bool written = writeLocked(std::move(frame));
    lock.unlock();
    if (!written) fail(broken());
    return written;
  }

  void cancel() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    Handler event_handler = std::move(event_handler_);
    event_handler_ = nullptr;
    auto pending = closeLocked(ErrorConnectionInvalid());
    lock.unlock();
    for (auto& [queue, handler] : pending) {
      Deliver(queue, std::move(handler), ErrorConnectionInvalid());
    }
    // The last word to the event handler, after which it is released.
    Deliver(target_, std::move(event_handler), ErrorConnectionInvalid());
  }

  uid_t euid() {
    port::MutexLock lock(mutex_);
    return peer_uid_;
  }
  pid_t pid() {
    port::MutexLock lock(mutex_);
    return peer_pid_;
  }

  // I/O loop thread.
  void onEvents(std::uint32_t events) override {
    // While a writer is checked, what comes next waits in the socket.
    if (!checking_ && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
      readAvailable(fd_io());
    }
    if (events & EPOLLOUT) flush();
  }

 private:
  struct Pending {
    dispatch::QueueRef queue;
    Handler handler;
  };

  // Marks the connection closed and hands back the reply handlers that are
  // still owed an answer. The socket is closed on the I/O thread, where it
  // is watched.
  std::vector<Pending> closeLocked(const ObjectRef& reason)
      EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    std::vector<Pending> pending;
    if (closed_) return pending;
    closed_ = true;
    close_reason_ = reason;
    for (auto& [id, entry] : awaiting_) pending.push_back(std::move(entry));
    awaiting_.clear();
    unsent_.clear();
    outbox_.clear();
    if (fd_ >= 0 && !registered_) {
      close(fd_);  // never watched, so nobody reads it
      fd_ = -1;
    } else if (fd_ >= 0) {
      // Nobody writes once closed_ is set; reads happen on the I/O thread,
      // so closing there cannot pull the socket from under a reader.
      const int fd = fd_;
      IoLoop::Shared().post([fd] { IoLoop::Shared().removeAndClose(fd); });
    }
    return pending;
  }

  // Ends the connection from our side of things: every pending reply and
  // the event handler learn why.
  void fail(const ObjectRef& error) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    if (closed_) return;
    auto pending = closeLocked(error);
    Handler event_handler = event_handler_;
    lock.unlock();
    for (auto& [queue, handler] : pending) {
      Deliver(queue, std::move(handler), error);
    }
    Deliver(target_, std::move(event_handler), error);
  }

  // A message that cannot be carried (above the frame bound, or not
  // encodable) ends the connection rather than vanishing: every handler
  // learns it, and a peer that is owed the message as a reply is sent the
  // frame's head, so that it learns at once which message will not come.
  void refuseToSend(const ObjectRef& message, std::uint64_t id,
                    std::uint64_t in_reply_to) {
    const std::size_t size = EncodedPayloadBytes(message);
    port::MutexLock lock(mutex_);
    if (closed_ || closing_) return;
    if (size > kMaxFrameBytes && fd_ >= 0) {
      if (!writeLocked(EncodeFrameHead(size, id, in_reply_to))) {
        lock.unlock();
        fail(broken());
        return;
      }
      if (!outbox_.empty()) {
        closing_ = true;  // closed by flush(), once the head is out
        return;
      }
    }
    lock.unlock();
    fail(ErrorConnectionInvalid());
  }

  // I/O thread: a frame header above the bound. What the frame carried
  // cannot be read, and the stream cannot go on after it: the message it
  // answered gets a reply without data (every awaited one, when the ids
  // did not come with the header), the rest learn that the stream broke.
  void refuseFrame(int fd) {
    std::uint8_t head[kPayloadHeadBytes];
    Writer writer;
    const ssize_t got = receive(fd, head, sizeof head, writer);
    if (got > 0) {
      noteWriter(writer, false);
      if (!writerAccepted()) return;
    }
    const std::optional<std::uint64_t> in_reply_to =
        got == static_cast<ssize_t>(sizeof head) ? PayloadInReplyTo(head)
                                                 : std::nullopt;
    port::MutexLock lock(mutex_);
    if (closed_) return;
    std::vector<std::pair<std::uint64_t, Pending>> answered;
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
      if (!in_reply_to || it->first == *in_reply_to) {
        answered.emplace_back(it->first, std::move(it->second));
        it = awaiting_.erase(it);
      } else {
        ++it;
      }
    }
    auto pending = closeLocked(broken());
    Handler event_handler = event_handler_;
    lock.unlock();
    for (auto& [id, entry] : answered) {
      ObjectRef empty = DictionaryCreate();
      empty->inReplyTo = id;
      Deliver(entry.queue, std::move(entry.handler), std::move(empty));
    }
    for (auto& [queue, handler] : pending) {
      Deliver(queue, std::move(handler), broken());
    }
    Deliver(target_, std::move(event_handler), broken());
  }

  // Connects, then hands the socket to the loop. Unless it `may_wait` (on a
  // pool thread), false when the connection would have to wait (the
  // service's queue is full, or the installed agent has yet to start), and
  // nothing else has happened.
  bool connect(bool may_wait) {
    if (invalid_from_start_) {
      fail(ErrorConnectionInvalid());
      return true;
    }
    security::RequirementRef requirement;
    {
      port::MutexLock lock(mutex_);
      requirement = requirement_;
    }
    if (requirement) {
      switch (connectInstalled(may_wait, requirement)) {
        case Reached::done:
          return true;
        case Reached::wouldWait:
          return false;
        case Reached::notThere:
          break;  // an examinable agent, in the runtime folder
      }
    }
    auto path = ServiceSocketPath(service_);
    if (!path) {
      fail(ErrorConnectionInvalid());
      return true;
    }
    // The kernel then names the process that wrote each byte that comes
    // back: the process to judge is the one that answers, not the one that
    // last listened on the socket (under socket activation, that is the
    // service manager until the agent runs).
    auto fd = connectTo(*path, may_wait, /*pass_credentials=*/true);
    if (!fd) {
      if (fd.error() == Connect::full) return false;
      fail(ErrorConnectionInvalid());
      return true;
    }
    connected(*fd);
    return true;
  }

  enum class Connect { missing, full, failed };

  // A socket connected to `path`, blocking up to kConnectTimeoutSeconds when
  // it `may_wait`, or why there is none: `missing` when nobody listens
  // there, `full` when the service's queue is full and it may not wait.
  static std::expected<int, Connect> connectTo(const std::string& path,
                                               bool may_wait,
                                               bool pass_credentials) {
    const int fd =
        socket(AF_UNIX,
               SOCK_STREAM | SOCK_CLOEXEC | (may_wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return std::unexpected(Connect::failed);
    const int on = 1;
    if (pass_credentials &&
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
      close(fd);
      return std::unexpected(Connect::failed);
    }
    if (may_wait) {
      timeval timeout{kConnectTimeoutSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    const sockaddr_un address = SocketAddress(path);
    int status;
    do {
      status = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
      const int error = errno;
      close(fd);
      if (error == ENOENT || error == ECONNREFUSED) {
        return std::unexpected(Connect::missing);
      }
      return std::unexpected(error == EAGAIN && !may_wait ? Connect::full
                                                          : Connect::failed);
    }
    if (may_wait) {
      timeval no_timeout{0, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &no_timeout, sizeof no_timeout);
    }
    return fd;
  }

  enum class Reached { done, wouldWait, notThere };

  // The installed agent, at its own socket (service_path.h), where the
  // kernel vouches for whoever listens, and so for every byte that comes
  // back: it need not be judged frame by frame. Where it has not started,
  // its socket unit in the runtime folder wakes it; nothing is sent there,
  // and nothing read there is believed. A build that trusts examinable
  // agents looks there instead (`notThere`).
  Reached connectInstalled(bool may_wait,
                           const security::RequirementRef& requirement) {
    auto path = InstalledServiceSocketPath(service_);
    if (!path) {
      if (security::ExaminableCodeIsTrusted()) return Reached::notThere;
      fail(ErrorConnectionInvalid());
      return Reached::done;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(kConnectTimeoutSeconds);
    int wake = -1;
    bool woken = false;  // its wake-up was let go of before
    auto give_up = [&](std::optional<Reached> reached = std::nullopt) {
      if (wake >= 0) close(wake);
      if (reached) return *reached;
      fail(ErrorConnectionInvalid());
      return Reached::done;
    };
    for (;;) {
      auto fd = connectToInstalled(*path, may_wait);
      if (fd) {
        give_up(Reached::done);
        acceptInstalled(*fd, requirement);
        return Reached::done;
      }
      if (security::ExaminableCodeIsTrusted())
        return give_up(Reached::notThere);
      if (fd.error() == Connect::failed) return give_up();
      if (!may_wait) return give_up(Reached::wouldWait);
      if (std::chrono::steady_clock::now() >= deadline) return give_up();
      if (wake < 0) {
        // Let go of, and nothing listens yet: whatever had the socket
        // unit's place is not the agent, or the agent has ended since.
        if (woken) std::this_thread::sleep_for(kWakePoll);
        if ((wake = this->wake()) < 0) return give_up();
      }
      // The agent lets go of its wake-up once its own socket listens.
      pollfd waiting{wake, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(kWakePoll.count())) > 0) {
        close(wake);
        wake = -1;
        woken = true;
      }
    }
  }

  // A socket connected to the installed agent's own socket at `path`, as
  // connectTo() does, once the file there is a socket of this user's.
  static std::expected<int, Connect> connectToInstalled(const std::string& path,
                                                        bool may_wait) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      return std::unexpected(errno == ENOENT ? Connect::missing
                                             : Connect::failed);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
      return std::unexpected(Connect::failed);
    }
    return connectTo(path, may_wait, /*pass_credentials=*/false);
  }

  // Connects to the service's socket in the runtime folder, which starts
  // the agent under socket activation; -1 when nothing is there to start.
  int wake() {
    auto path = ServiceSocketPath(service_);
    if (!path) return -1;
    auto fd = connectTo(*path, /*may_wait=*/true, /*pass_credentials=*/false);
    return fd ? *fd : -1;
  }

  // The installed agent's socket `fd` has connected: its listener must be
  // the installed agent that satisfies the requirement.
  void acceptInstalled(int fd, const security::RequirementRef& requirement) {
    auto code = security::CodeCopyInstalledListener(fd);
    security::OSStatus status =
        code ? security::CodeCheckValidity(*code, requirement) : code.error();
    // Its file went while it was looked at: a package being removed.
    if (status == security::errSecCSStaticCodeNotFound) {
      status = security::errSecCSNoSuchCode;
    }
    uid_t uid = static_cast<uid_t>(-1);
    pid_t pid = -1;
    if (status == security::errSecSuccess && !PeerCredentials(fd, uid, pid)) {
      status = security::ErrnoStatus(errno);
    }
    if (status != security::errSecSuccess) {
      close(fd);
      fail(peerFailure(status));
      return;
    }
    {
      port::MutexLock lock(mutex_);
      peer_uid_ = uid;
      peer_pid_ = pid;
    }
    installed_ = true;
    connected(fd);
  }

  // The full check of the process that wrote a frame received at
  // `received_ticks` (clock ticks since boot, as /proc counts process start
  // times). A process that started after the bytes came cannot have written
  // them: its pid was taken once the writer had ended. The guest pins the
  // pid to the process that started before; while it runs (and holds its
  // end of the socket) no other process can take its pid.
  static security::OSStatus senderStatus(
      pid_t pid, std::uint32_t received_ticks,
      const security::RequirementRef& requirement) {
    // A writer in another pid namespace has no pid here.
    if (pid <= 0) return security::errSecCSGuestInvalid;
    auto code = security::CodeCopyGuestWithPid(pid, received_ticks);
    if (!code) return code.error();
    return security::CodeCheckValidity(*code, requirement);
  }

  // Only a peer that was examined and found wanting fails the requirement.
  // One that could not be examined (this process is out of descriptors, or
  // the peer has gone) is a failed connection: never trusted, but not
  // reported as the peer's fault.
  static const ObjectRef& peerFailure(security::OSStatus status) {
    if (security::IsExaminationFailure(status)) return ErrorConnectionInvalid();
    // Older platforms have no error of their own for a failed requirement
    // and report an invalid connection.
    return platform::MajorVersion() >= 15 ? ErrorPeerCodeSigningRequirement()
                                          : ErrorConnectionInvalid();
  }

  void connected(int fd) {
    if (!SetNonBlocking(fd)) {
      close(fd);
      fail(ErrorConnectionInvalid());
      return;
    }
    port::MutexLock lock(mutex_);
    if (closed_) {
      lock.unlock();
      close(fd);
      return;
    }
    fd_ = fd;
    bool written = true;
    for (auto& frame : unsent_) {
      if (written) written = writeLocked(std::move(frame));
    }
    unsent_.clear();
    // Registered under the lock: the close that cancel() posts comes after.
    const bool added = IoLoop::Shared().add(
        fd, outbox_.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT, shared_from_this());
    registered_ = added;
    lock.unlock();
    if (!added || !written) fail(added ? broken() : ErrorConnectionInvalid());
  }

  // The error of a connection whose peer has gone or garbled the stream: an
  // interruption for a client; for the service's end the client is gone.
  const ObjectRef& broken() const {
    return accepted_ ? ErrorConnectionInvalid() : ErrorConnectionInterrupted();
  }

  // Sends what the socket takes now and keeps the rest for the I/O thread.
  // False when the socket has failed. Under mutex_, with fd_ set.
  bool writeLocked(std::vector<std::uint8_t> frame)
      EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (outbox_.empty()) {
      std::size_t offset = 0;
      if (!sendSome(frame, offset)) return false;
      if (offset == frame.size()) return true;
      out_offset_ = offset;
      outbox_.push_back(std::move(frame));
      if (registered_) IoLoop::Shared().modify(fd_, watchedEventsLocked());
      return true;
    }
    outbox_.push_back(std::move(frame));
    return true;
  }

  // Writes from `offset` until done or the socket is full.
  bool sendSome(const std::vector<std::uint8_t>& frame, std::size_t& offset)
      EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    while (offset < frame.size()) {
      const ssize_t written =
          ::send(fd_, frame.data() + offset, frame.size() - offset,
                 MSG_NOSIGNAL | MSG_DONTWAIT);
      if (written < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      offset += static_cast<std::size_t>(written);
    }
    return true;
  }

  // I/O thread, when the socket has room again.
  void flush() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    if (closed_) return;
    while (!outbox_.empty()) {
      if (!sendSome(outbox_.front(), out_offset_)) {
        lock.unlock();
        fail(broken());
        return;
      }
      if (out_offset_ < outbox_.front().size()) return;  // still full
      outbox_.pop_front();
      out_offset_ = 0;
    }
    if (closing_) {
      lock.unlock();
      fail(ErrorConnectionInvalid());
      return;
    }
    IoLoop::Shared().modify(fd_, watchedEventsLocked());
  }

  // What the I/O loop watches the socket for. Paused for a writer's check,
  // it is not read; a hang-up then wakes the loop once, not on every round.
  std::uint32_t watchedEventsLocked() EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const std::uint32_t writing = outbox_.empty() ? 0u : EPOLLOUT;
    return writing | (paused_ ? std::uint32_t{EPOLLONESHOT} : EPOLLIN);
  }

  int fd_io() {
    port::MutexLock lock(mutex_);
    return fd_;
  }

  // The process that wrote bytes the client received, as the kernel names
  // it; pid -1 when it named none.
  struct Writer {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
    friend bool operator==(const Writer&, const Writer&) = default;
  };

  // Reads up to `length` bytes and, on a client's socket, who wrote them:
  // one read never returns the bytes of two writers. Descriptors that a
  // peer passed along are closed, never kept.
  ssize_t receive(int fd, std::uint8_t* bytes, std::size_t length,
                  Writer& writer) {
    iovec part{bytes, length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const bool judged = !accepted_ && !installed_;
    if (judged) {
      header.msg_control = control;
      header.msg_controllen = sizeof control;
    }
    const ssize_t got = recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    writer = Writer{};
    if (got <= 0 || !judged) return got;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
         message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level != SOL_SOCKET) continue;
      if (message->cmsg_type == SCM_CREDENTIALS &&
          message->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(message), sizeof credentials);
        writer = Writer{credentials.pid, credentials.uid};
      } else if (message->cmsg_type == SCM_RIGHTS) {
        const std::size_t count =
            (message->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(message) + i * sizeof(int),
                      sizeof passed);
          close(passed);
        }
      }
    }
    return got;
  }

  // I/O thread: notes the writer of bytes that belong to the frame being
  // read; `starts` when they are its first.
  void noteWriter(const Writer& writer, bool starts) {
    if (starts) {
      frame_writer_ = writer;
      frame_mixed_ = false;
      frame_ticks_ = TicksSinceBoot();
    } else if (writer != frame_writer_) {
      frame_mixed_ = true;
    }
  }

  enum class Verdict { accepted, refused, pending };

  // I/O thread, before a frame that was read whole reaches anyone: whether
  // the process that wrote it may answer on this connection. Under a
  // requirement that is the one process that passed the full check; the
  // first to write is checked, once. Refused when the connection has been
  // failed.
  //
  // The full check reads files, and this thread serves every connection of
  // the process: given the frame to hold (`frame`), the check runs on a pool
  // thread, which delivers the frame, and reading pauses meanwhile. With no
  // other connection to serve, it runs here, a thread hop less.
  Verdict judgeWriter(std::vector<std::uint8_t>* frame) {
    // Judged when they connect, or (the installed agent's own socket) by
    // the kernel.
    if (accepted_ || installed_) return Verdict::accepted;
    const Writer writer = frame_writer_;
    const bool mixed = frame_mixed_;
    frame_mixed_ = false;
    security::RequirementRef requirement;
    {
      port::MutexLock lock(mutex_);
      if (closed_) return Verdict::refused;
      requirement = requirement_;
      if (!requirement) {
        peer_uid_ = writer.uid;
        peer_pid_ = writer.pid;
        return Verdict::accepted;
      }
    }
    if (writer.pid < 0) {
      fail(ErrorConnectionInvalid());  // unknown, so not trusted
      return Verdict::refused;
    }
    // A frame is the answer of one process or of none: bytes of a second
    // writer could change what the checked one said.
    if (mixed || (checked_ && *checked_ != writer)) {
      fail(peerFailure(security::errSecCSReqFailed));
      return Verdict::refused;
    }
    if (checked_) return Verdict::accepted;
    if (!frame || IoLoop::Shared().watchedCount() <= 1) {
      return acceptWriter(writer,
                          senderStatus(writer.pid, frame_ticks_, requirement))
                 ? Verdict::accepted
                 : Verdict::refused;
    }
    {
      port::MutexLock lock(mutex_);
      paused_ = true;
      if (registered_) IoLoop::Shared().modify(fd_, watchedEventsLocked());
    }
    checking_ = true;
    held_ = std::move(*frame);
    // While reading is paused the loop leaves the frame reader, the held
    // frame and checked_ alone: the pool thread may use them until it
    // posts the resumption.
    dispatch::GlobalQueue(dispatch::QualityOfService::unspecified)
        ->async([self = shared_from_this(), writer, ticks = frame_ticks_,
                 requirement = std::move(requirement)] {
          const bool delivered =
              self->acceptWriter(
                  writer, senderStatus(writer.pid, ticks, requirement)) &&
              self->deliverFrame(std::exchange(self->held_, {}));
          IoLoop::Shared().post(
              [self, delivered] { self->readOnAfterCheck(delivered); });
        });
    return Verdict::pending;
  }

  // I/O thread, once a check that judgeWriter() began has delivered the
  // frame it held (or failed the connection): reading goes on with what
  // else was read whole.
  void readOnAfterCheck(bool delivered) {
    checking_ = false;
    {
      port::MutexLock lock(mutex_);
      paused_ = false;
      if (closed_) return;
      if (registered_) IoLoop::Shared().modify(fd_, watchedEventsLocked());
    }
    if (delivered) takeFrames(fd_io());
  }

  // The writer's check came out as `status`. False when the connection has
  // been failed.
  bool acceptWriter(const Writer& writer, security::OSStatus status) {
    if (status != security::errSecSuccess) {
      fail(peerFailure(status));
      return false;
    }
    checked_ = writer;
    port::MutexLock lock(mutex_);
    peer_uid_ = writer.uid;
    peer_pid_ = writer.pid;
    return true;
  }

  bool writerAccepted() { return judgeWriter(nullptr) == Verdict::accepted; }

  // I/O thread, when the socket has bytes or has been closed by the peer.
  //
  // Also the thread that resumes an accepted connection, before the loop
  // watches it: a request that is there already goes on from there.
  void readAvailable(int fd) {
    std::uint8_t buffer[65536];
    for (int round = 0; round < 64; ++round) {
      const std::size_t want = std::min(reader_.wanted(), sizeof buffer);
      Writer writer;
      const ssize_t got = receive(fd, buffer, want, writer);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        fail(broken());
        return;
      }
      if (got == 0) {
        fail(broken());
        return;
      }
      noteWriter(writer, !reader_.partial());
      reader_.append(buffer, static_cast<std::size_t>(got));
      if (!takeFrames(fd)) return;
    }
  }

  // I/O thread: hands on every frame read whole. False when reading stops:
  // the connection has failed, or a writer's check holds a frame.
  bool takeFrames(int fd) {
    std::vector<std::uint8_t> payload;
    for (;;) {
      auto complete = reader_.next(payload);
      if (!complete) {
        if (writerAccepted()) refuseFrame(fd);
        return false;
      }
      if (!*complete) return true;
      switch (judgeWriter(&payload)) {
        case Verdict::accepted:
          if (!deliverFrame(payload)) return false;
          break;
        case Verdict::pending:
        case Verdict::refused:
          return false;
      }
    }
  }

  bool deliverFrame(const std::vector<std::uint8_t>& payload) {
    auto message = DecodeMessage(payload);
    if (!message) {
      fail(broken());
      return false;
    }
    dispatchMessage(std::move(*message));
    return true;
  }

  void dispatchMessage(ObjectRef message) {
    port::MutexLock lock(mutex_);
    if (closed_) return;
    if (message->inReplyTo != 0) {
      auto it = awaiting_.find(message->inReplyTo);
      // An answer to nothing we asked is dropped.
      if (it == awaiting_.end()) return;
      Pending pending = std::move(it->second);
      awaiting_.erase(it);
      lock.unlock();
      Deliver(pending.queue, std::move(pending.handler), std::move(message));
      return;
    }
    Handler event_handler = event_handler_;
    lock.unlock();
    Deliver(target_, std::move(event_handler), std::move(message));
  }

  const std::string service_;
  const dispatch::QueueRef target_;
  const bool accepted_ = false;
  const bool invalid_from_start_ = false;
  int accepted_fd_ = -1;  // until resume hands it on

  port::Mutex mutex_;
  bool resumed_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  // A message could not be sent: close once the outbox is written.
  bool closing_ GUARDED_BY(mutex_) = false;
  ObjectRef close_reason_
      GUARDED_BY(mutex_);  // what ended the connection, once closed_
  int fd_ GUARDED_BY(mutex_) = -1;
  uid_t peer_uid_ GUARDED_BY(mutex_) = static_cast<uid_t>(-1);
  pid_t peer_pid_ GUARDED_BY(mutex_) = -1;
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  Handler event_handler_ GUARDED_BY(mutex_);
  security::RequirementRef requirement_ GUARDED_BY(mutex_);
  std::vector<std::vector<std::uint8_t>> unsent_ GUARDED_BY(mutex_);
  std::map<std::uint64_t, Pending> awaiting_ GUARDED_BY(mutex_);

  bool registered_ GUARDED_BY(mutex_) = false;  // with the I/O loop
  bool paused_ GUARDED_BY(mutex_) = false;      // not read meanwhile
  // What the socket has not taken yet, the first frame from out_offset_.
  std::deque<std::vector<std::uint8_t>> outbox_ GUARDED_BY(mutex_);
  std::size_t out_offset_ GUARDED_BY(mutex_) = 0;

  // Connected to the installed agent's own socket; set before the socket
  // reaches the I/O loop.
  bool installed_ = false;

  // I/O thread only, but for the pool thread that checks a writer while
  // reading is paused (judgeWriter()).
  FrameReader reader_;
  Writer frame_writer_;             // of the frame being read
  bool frame_mixed_ = false;        // more than one process wrote it
  std::uint32_t frame_ticks_ = 0;   // when its first bytes came
  std::optional<Writer> checked_;   // passed the requirement
  bool checking_ = false;           // a writer's check is running
  std::vector<std::uint8_t> held_;  // the frame it holds
};

ConnectionRef ConnectionCreateMachService(const char* name,
                                          dispatch::QueueRef targetQueue,
                                          std::uint64_t flags) {
  if (!targetQueue) {
    targetQueue =
        dispatch::GlobalQueue(dispatch::QualityOfService::unspecified);
  }
  const bool valid =
      name != nullptr && (flags & kConnectionMachServicePrivileged) == 0;
  return std::make_shared<Connection>(valid ? name : "", std::move(targetQueue),
                                      valid);
}

void ConnectionSetEventHandler(const ConnectionRef& connection,
                               Handler handler) {
  if (connection) connection->setEventHandler(std::move(handler));
}

int ConnectionSetPeerCodeSigningRequirement(const ConnectionRef& connection,
                                            const char* requirement) {
  return connection ? connection->setRequirement(requirement) : 1;
}

void ConnectionResume(const ConnectionRef& connection) {
  if (connection) connection->resume();
}

void ConnectionSendMessageWithReply(const ConnectionRef& connection,
                                    const ObjectRef& message,
                                    dispatch::QueueRef replyQueue,
                                    Handler handler) {
  if (!connection) return;
  if (!handler) handler = [](ObjectRef) {};
  connection->send(message, std::move(replyQueue), std::move(handler));
}

bool ConnectionSendMessage(const ConnectionRef& connection,
                           const ObjectRef& message) {
  return connection && connection->send(message, nullptr, nullptr);
}

void ConnectionCancel(const ConnectionRef& connection) {
  if (connection) connection->cancel();
}

uid_t ConnectionGetEuid(const ConnectionRef& connection) {
  return connection ? connection->euid() : static_cast<uid_t>(-1);
}

pid_t ConnectionGetPid(const ConnectionRef& connection) {
  return connection ? connection->pid() : -1;
}

namespace internal {

ConnectionRef AcceptedConnectionCreate(int fd, dispatch::QueueRef queue) {
  uid_t uid;
  pid_t pid;
  if (!PeerCredentials(fd, uid, pid)) {
    close(fd);
    return nullptr;
  }
  return std::make_shared<Connection>(fd, uid, pid, std::move(queue));
}

}  // namespace internal

uid_t ProcessEuid() { return geteuid(); }

bool RaiseOpenFileLimit(std::uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= wanted;
}

}  // namespace quendle::xpc
