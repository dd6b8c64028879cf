#include "platform/xpc/plain_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/xpc/service_path.h"

namespace quendle::xpc {
namespace {

// Requests and replies of the floor are small; anything bigger is refused.
constexpr std::uint32_t kMaxBlob = 1 << 20;

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = recv(fd, bytes, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SendBlob(int fd, const Blob& blob) {
  std::uint8_t frame[4];
  const auto size = static_cast<std::uint32_t>(blob.size());
  for (int i = 0; i < 4; ++i) frame[i] = size >> (24 - 8 * i);
  // One write for header and body keeps the floor at one system call.
  Blob whole(frame, frame + 4);
  whole.insert(whole.end(), blob.begin(), blob.end());
  return WriteAll(fd, whole.data(), whole.size());
}

bool ReceiveBlob(int fd, Blob& blob) {
  std::uint8_t frame[4];
  if (!ReadAll(fd, frame, 4)) return false;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size = (size << 8) | frame[i];
  if (size > kMaxBlob) return false;
  blob.resize(size);
  return ReadAll(fd, blob.data(), size);
}

class Server final : public PlainServer {
 public:
  Server(int fd, std::string path, std::function<Blob(const Blob&)> answer)
      : fd_(fd), path_(std::move(path)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Server() override {
    stop_ = true;
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }

 private:
  void run() {
    while (!stop_) {
      pollfd watch{fd_, POLLIN, 0};
      if (poll(&watch, 1, 100) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Blob request;
      if (ReceiveBlob(client, request)) SendBlob(client, answer_(request));
      close(client);
    }
  }

  const int fd_;
  const std::string path_;
  const std::function<Blob(const Blob&)> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<PlainServer>, std::string> PlainServerCreate(
    const std::string& path, std::function<Blob(const Blob&)> answer) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("socket path is too long");
  }
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  const sockaddr_un address = SocketAddress(path);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
    const std::string reason = std::strerror(errno);
    close(fd);
    return std::unexpected(reason);
  }
  return std::make_unique<Server>(fd, path, std::move(answer));
}

std::expected<Blob, std::string> PlainRoundTrip(const std::string& path,
                                                const Blob& request) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return std::unexpected("socket path is too long");
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  const sockaddr_un address = SocketAddress(path);
  Blob reply;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address),
                          sizeof address) == 0 &&
                  SendBlob(fd, request) && ReceiveBlob(fd, reply);
  const std::string reason = ok ? "" : std::strerror(errno);
  close(fd);
  if (!ok) return std::unexpected(reason.empty() ? "closed" : reason);
  return reply;
}

}  // namespace quendle::xpc
