// The one thread that waits on every connection's socket (epoll) and does
// its non-blocking reads and writes, so that a thousand open connections
// cost no more than a thousand file descriptors.
//
// Every member is thread-safe. Handlers run on the loop thread, never while
// the loop holds a lock of its own, and must not block. removeAndClose()
// belongs on the loop thread, so that no handler is reading the descriptor
// as it closes. The loop lives for the whole process.
//
// The loop needs two descriptors and a thread of its own. A process that
// has none to spare goes on without it: add() fails (the caller treats the
// socket as failed), posted tasks wait, and the next add() tries again.
#ifndef QUENDLE_PLATFORM_XPC_IO_LOOP_H_
#define QUENDLE_PLATFORM_XPC_IO_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quendle::xpc::internal {

class IoHandler {
 public:
  virtual ~IoHandler() = default;
  // `events` holds EPOLLIN, EPOLLOUT, EPOLLHUP or EPOLLERR bits.
  virtual void onEvents(std::uint32_t events) = 0;
};

class IoLoop {
 public:
  static IoLoop& Shared();

  void post(std::function<void()> task);

  // The loop keeps `handler` alive until remove(). False when the loop
  // cannot run or cannot watch `fd`.
  bool add(int fd, std::uint32_t events, std::shared_ptr<IoHandler> handler);
  void modify(int fd, std::uint32_t events);
  // Stops watching and closes `fd`.
  void removeAndClose(int fd);
  // How many descriptors the loop watches.
  std::size_t watchedCount();

 private:
  IoLoop();
  bool start();  // true once the loop runs
  void run();
  struct Impl;
  Impl* impl_;
};

}  // namespace quendle::xpc::internal

#endif  // QUENDLE_PLATFORM_XPC_IO_LOOP_H_
