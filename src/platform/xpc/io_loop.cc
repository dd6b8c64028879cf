#include "platform/xpc/io_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::xpc::internal {

struct IoLoop::Impl {
  port::Mutex start_mutex;  // one start at a time
  std::atomic<bool> running{false};
  int epoll_fd = -1;  // set once, before running
  int wake_fd = -1;
  port::Mutex mutex;
  std::vector<std::function<void()>> tasks GUARDED_BY(mutex);
  bool wake_pending GUARDED_BY(mutex) = false;
  port::Mutex handlers_mutex;
  std::unordered_map<int, std::shared_ptr<IoHandler>> handlers
      GUARDED_BY(handlers_mutex);
};

IoLoop& IoLoop::Shared() {
  // Never destroyed: connections may still post while the process ends.
  static IoLoop* loop = new IoLoop;
  return *loop;
}

IoLoop::IoLoop() : impl_(new Impl) { start(); }

bool IoLoop::start() {
  if (impl_->running.load(std::memory_order_acquire)) return true;
  port::MutexLock lock(impl_->start_mutex);
  if (impl_->running.load(std::memory_order_relaxed)) return true;
  const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  const int wake_fd =
      epoll_fd < 0 ? -1 : eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd;
  bool started =
      wake_fd >= 0 && epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) == 0;
  if (started) {
    impl_->epoll_fd = epoll_fd;
    impl_->wake_fd = wake_fd;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      started = false;  // no thread to be had now
    }
  }
  if (!started) {
    // Out of descriptors or threads: the process goes on without the loop
    // and tries again when a socket next needs it.
    if (wake_fd >= 0) close(wake_fd);
    if (epoll_fd >= 0) close(epoll_fd);
    impl_->epoll_fd = impl_->wake_fd = -1;
    return false;
  }
  impl_->running.store(true, std::memory_order_release);
  // Tasks posted while there was no loop run now.
  const std::uint64_t one = 1;
  ssize_t ignored = write(impl_->wake_fd, &one, sizeof one);
  (void)ignored;
  return true;
}

void IoLoop::post(std::function<void()> task) {
  bool wake;
  {
    port::MutexLock lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
    wake = !impl_->wake_pending;
    impl_->wake_pending = true;
  }
  // Without a running loop the task waits for it: nothing can be watched
  // yet, so nothing that a task touches is in use.
  if (wake && impl_->running.load(std::memory_order_acquire)) {
    const std::uint64_t one = 1;
    ssize_t ignored = write(impl_->wake_fd, &one, sizeof one);
    (void)ignored;
  }
}

bool IoLoop::add(int fd, std::uint32_t events,
                 std::shared_ptr<IoHandler> handler) {
  if (!start()) return false;
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  // In the map before epoll can report the descriptor.
  port::MutexLock lock(impl_->handlers_mutex);
  impl_->handlers[fd] = handler;
  if (epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    impl_->handlers.erase(fd);
    return false;
  }
  return true;
}

void IoLoop::modify(int fd, std::uint32_t events) {
  if (!impl_->running.load(std::memory_order_acquire)) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_MOD, fd, &event);
}

void IoLoop::removeAndClose(int fd) {
  std::shared_ptr<IoHandler> handler;
  {
    port::MutexLock lock(impl_->handlers_mutex);
    if (impl_->running.load(std::memory_order_acquire)) {
      epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    }
    auto it = impl_->handlers.find(fd);
    if (it != impl_->handlers.end()) {
      handler = std::move(it->second);
      impl_->handlers.erase(it);
    }
    // Closed under the lock: a new descriptor of the same number can only
    // be added once this one is out of the map.
    close(fd);
  }
  // The handler may be the caller: let it go after this call returns.
  if (handler) post([handler = std::move(handler)] {});
}

std::size_t IoLoop::watchedCount() {
  port::MutexLock lock(impl_->handlers_mutex);
  return impl_->handlers.size();
}

void IoLoop::run() {
  std::vector<epoll_event> events(256);
  std::vector<std::function<void()>> tasks;
  for (;;) {
    const int count = epoll_wait(impl_->epoll_fd, events.data(),
                                 static_cast<int>(events.size()), -1);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == impl_->wake_fd) {
        std::uint64_t value;
        ssize_t ignored = read(impl_->wake_fd, &value, sizeof value);
        (void)ignored;
        continue;
      }
      // An earlier event of this round may have closed the fd.
      std::shared_ptr<IoHandler> handler;
      {
        port::MutexLock lock(impl_->handlers_mutex);
        auto it = impl_->handlers.find(fd);
        if (it == impl_->handlers.end()) continue;
        handler = it->second;
      }
      handler->onEvents(events[i].events);
    }
    {
      port::MutexLock lock(impl_->mutex);
      tasks.swap(impl_->tasks);
      impl_->wake_pending = false;
    }
    for (auto& task : tasks) task();
    tasks.clear();
  }
}

}  // namespace quendle::xpc::internal
