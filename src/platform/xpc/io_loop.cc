#include "platform/xpc/io_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quendle::xpc::internal {

struct IoLoop::Impl {
  int epoll_fd = -1;
  int wake_fd = -1;
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;  // guarded by mutex
  bool wake_pending = false;                 // guarded by mutex
  std::mutex handlers_mutex;
  std::unordered_map<int, std::shared_ptr<IoHandler>> handlers;  // guarded
};

IoLoop& IoLoop::Shared() {
  // Never destroyed: connections may still post while the process ends.
  static IoLoop* loop = new IoLoop;
  return *loop;
}

IoLoop::IoLoop() : impl_(new Impl) {
  impl_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->epoll_fd < 0 || impl_->wake_fd < 0) std::abort();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = impl_->wake_fd;
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, impl_->wake_fd, &event);
  std::thread([this] { run(); }).detach();
}

void IoLoop::post(std::function<void()> task) {
  bool wake;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
    wake = !impl_->wake_pending;
    impl_->wake_pending = true;
  }
  if (wake) {
    const std::uint64_t one = 1;
    ssize_t ignored = write(impl_->wake_fd, &one, sizeof one);
    (void)ignored;
  }
}

bool IoLoop::add(int fd, std::uint32_t events,
                 std::shared_ptr<IoHandler> handler) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  // In the map before epoll can report the descriptor.
  std::lock_guard lock(impl_->handlers_mutex);
  impl_->handlers[fd] = handler;
  if (epoll_ctl(impl_->epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    impl_->handlers.erase(fd);
    return false;
  }
  return true;
}

void IoLoop::modify(int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_MOD, fd, &event);
}

void IoLoop::removeAndClose(int fd) {
  std::shared_ptr<IoHandler> handler;
  {
    std::lock_guard lock(impl_->handlers_mutex);
    epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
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
        std::lock_guard lock(impl_->handlers_mutex);
        auto it = impl_->handlers.find(fd);
        if (it == impl_->handlers.end()) continue;
        handler = it->second;
      }
      handler->onEvents(events[i].events);
    }
    {
      std::lock_guard lock(impl_->mutex);
      tasks.swap(impl_->tasks);
      impl_->wake_pending = false;
    }
    for (auto& task : tasks) task();
    tasks.clear();
  }
}

}  // namespace quendle::xpc::internal
