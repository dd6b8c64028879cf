// A stop request shared between one source and the tokens it hands out, as
// std::stop_source and std::stop_token do (the fuzz build's C++ library has
// neither). A default token is never stopped. Thread-safe; copies share the
// request.
#ifndef QUENDLE_PLATFORM_PORT_STOP_TOKEN_H_
#define QUENDLE_PLATFORM_PORT_STOP_TOKEN_H_

#include <atomic>
#include <memory>
#include <utility>

namespace quendle::port {

class StopToken {
 public:
  StopToken() = default;
  bool stop_requested() const {
    return state_ && state_->load(std::memory_order_acquire);
  }

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<const std::atomic<bool>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<const std::atomic<bool>> state_;
};

class StopSource {
 public:
  StopSource() : state_(std::make_shared<std::atomic<bool>>(false)) {}

  // True for the call that made the request.
  bool request_stop() {
    return !state_->exchange(true, std::memory_order_acq_rel);
  }
  bool stop_requested() const {
    return state_->load(std::memory_order_acquire);
  }
  StopToken get_token() const { return StopToken(state_); }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace quendle::port

#endif  // QUENDLE_PLATFORM_PORT_STOP_TOKEN_H_
