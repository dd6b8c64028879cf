// Doubles for the extension entry's tests: a request whose completions are
// recorded, a recognizer on a real serial queue that can hold its first
// read, a bridge route that records what it was handed, an agent client
// that answers every operation with one result, and a log sink.
#ifndef QUENDLE_TESTS_EXTENSION_EXTENSION_DOUBLES_H_
#define QUENDLE_TESTS_EXTENSION_EXTENSION_DOUBLES_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/bridge_dispatch.h"
#include "extension/text_recognizer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/host/extension_context.h"
#include "platform/host/extension_keys.h"
#include "platform/log/log.h"

namespace quendle::testing {

// Waits until `predicate` holds, for at most five seconds.
template <typename Predicate>
bool WaitFor(std::mutex& mutex, std::condition_variable& changed,
             Predicate predicate) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(5), predicate);
}

class RecordedRequest {
 public:
  explicit RecordedRequest(std::vector<host::InputItem> inputItems)
      : state_(std::make_shared<State>()) {
    context_ = std::make_shared<host::ExtensionContext>(
        std::move(inputItems),
        [state = state_](std::vector<host::ExtensionItem> items) {
          std::lock_guard lock(state->mutex);
          state->completions.push_back(std::move(items));
          state->changed.notify_all();
        });
  }

  static std::vector<host::InputItem> Item(foundation::Dictionary userInfo) {
    return {host::ExtensionItem{std::move(userInfo)}};
  }

  const host::ExtensionContextRef& context() const { return context_; }

  bool waitForCompletion() {
    return WaitFor(state_->mutex, state_->changed,
                   [this] { return !state_->completions.empty(); });
  }

  std::vector<std::vector<host::ExtensionItem>> completions() {
    std::lock_guard lock(state_->mutex);
    return state_->completions;
  }

  // The reply object of the one completion with one item with one key.
  std::optional<foundation::Value> reply() {
    std::lock_guard lock(state_->mutex);
    const auto& completions = state_->completions;
    if (completions.size() != 1 || completions[0].size() != 1) return {};
    const auto& userInfo = completions[0][0].userInfo;
    if (!userInfo || userInfo->size() != 1) return {};
    auto it = userInfo->find(host::SFExtensionMessageKey);
    if (it == userInfo->end()) return {};
    return it->second;
  }

 private:
  // Shared with the sink, which may outlive this object in a failing test.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<host::ExtensionItem>> completions;
  };
  std::shared_ptr<State> state_;
  host::ExtensionContextRef context_;
};

// Answers every data URL with one row {"t": dataUrl}. With holdFirst, the
// first read waits until release().
class FakeRecognizer : public TextRecognizer {
 public:
  explicit FakeRecognizer(bool holdFirst = false) : held_(holdFirst) {}

  dispatch::QueueRef queue() override { return queue_; }

  foundation::Array read(std::string_view dataUrl) override {
    std::unique_lock lock(mutex_);
    reads_.emplace_back(dataUrl);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    return {foundation::Value::Object({{"t", std::string(dataUrl)}})};
  }

  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  std::vector<std::string> reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  dispatch::QueueRef queue_ = dispatch::CreateSerialQueue("test.recognizer");
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_;
  std::vector<std::string> reads_;
};

struct BridgeCall {
  std::optional<foundation::Value> message;
  std::optional<foundation::Uuid> profile;
};

// A bridge route that records its calls and answers {"bridged": true}.
class FakeBridge {
 public:
  BridgeRoute route() {
    return [this](std::optional<foundation::Value> message,
                  std::optional<foundation::Uuid> profile,
                  ReplyCompletion completion) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(message), profile});
      }
      completion({{"bridged", foundation::Value(true)}});
    };
  }

  std::vector<BridgeCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<BridgeCall> calls_;
};

// Answers every operation at once with `result`; records the operations.
class AnsweringClient : public BridgeClientProtocol {
 public:
  explicit AnsweringClient(BridgeClientResult result)
      : result_(std::move(result)) {}

  void ping(BridgeClientCompletion completion) override {
    record("ping", std::nullopt);
    completion(result_);
  }
  void start(foundation::Bytes, std::string profile,
             BridgeClientCompletion completion) override {
    record("start", std::move(profile));
    completion(result_);
  }
  void poll(std::string, std::int64_t, std::string profile,
            BridgeClientCompletion completion) override {
    record("poll", std::move(profile));
    completion(result_);
  }
  void cancel(std::string, std::string profile,
              BridgeClientCompletion completion) override {
    record("cancel", std::move(profile));
    completion(result_);
  }

  struct Operation {
    std::string kind;
    std::optional<std::string> profile;
  };
  std::vector<Operation> operations() {
    std::lock_guard lock(mutex_);
    return operations_;
  }

 private:
  void record(std::string kind, std::optional<std::string> profile) {
    std::lock_guard lock(mutex_);
    operations_.push_back({std::move(kind), std::move(profile)});
  }

  const BridgeClientResult result_;
  std::mutex mutex_;
  std::vector<Operation> operations_;
};

struct LogLine {
  std::string format;
  std::vector<std::string> arguments;
};

class RecordingLogSink : public log::LogSink {
 public:
  void write(std::string_view format,
             std::span<const std::string> arguments) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(
        {std::string(format), {arguments.begin(), arguments.end()}});
  }
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_EXTENSION_EXTENSION_DOUBLES_H_
