// A BridgeClientProtocol double for the message handler's tests: records
// every call and answers each with one scripted result, synchronously inside
// the call, from a thread of its own, or when the test releases it.
#ifndef QUENDLE_TESTS_HANDLER_SCRIPTED_BRIDGE_CLIENT_H_
#define QUENDLE_TESTS_HANDLER_SCRIPTED_BRIDGE_CLIENT_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "transport/bridge_client.h"

namespace quendle {

// mutex_ guards the recorded calls, the threads, the held completion and the delivery thread id.
// Completions run with it unlocked, so they may call back into the client.
class ScriptedBridgeClient : public BridgeClientProtocol {
 public:
  enum class Delivery { synchronous, otherThread, held };

  // A field that the operation does not have stays nullopt, which differs from an empty text or a
  // cursor of 0.
  struct Call {
    std::string kind;
    std::optional<foundation::Bytes> request;
    std::optional<std::string> profile;
    std::optional<std::string> job;
    std::optional<std::int64_t> cursor;
    friend bool operator==(const Call&, const Call&) = default;
  };

  explicit ScriptedBridgeClient(BridgeClientResult answer,
                                Delivery delivery = Delivery::synchronous)
      : answer_(std::move(answer)), delivery_(delivery) {}

  static BridgeClientResult Reply(std::string_view text) {
    return foundation::Bytes(text.begin(), text.end());
  }

  // Delivery threads use this object, so they are waited for before its members go.
  ~ScriptedBridgeClient() override { join(); }

  void ping(BridgeClientCompletion completion) override {
    answer(Call{"ping", {}, {}, {}, {}}, std::move(completion));
  }
  void start(foundation::Bytes request, std::string profile,
             BridgeClientCompletion completion) override {
    answer(Call{"start", std::move(request), std::move(profile), {}, {}},
           std::move(completion));
  }
  void poll(std::string job, std::int64_t cursor, std::string profile,
            BridgeClientCompletion completion) override {
    answer(Call{"poll", {}, std::move(profile), std::move(job), cursor},
           std::move(completion));
  }
  void cancel(std::string job, std::string profile,
              BridgeClientCompletion completion) override {
    answer(Call{"cancel", {}, std::move(profile), std::move(job), {}},
           std::move(completion));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Delivers a held answer; the completion is dropped once it has run.
  void release() {
    BridgeClientCompletion completion;
    {
      std::lock_guard lock(mutex_);
      completion = std::move(held_);
      // Moving from a function object leaves its state unspecified; clearing it makes a second
      // release do nothing.
      held_ = nullptr;
    }
    if (completion) completion(answer_);
  }

  // Waits for answers delivered from other threads.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Threads are taken out under the lock but joined without it: a delivery thread needs mutex_
      // itself, and waiting for it with the lock held would dead-lock.
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
      // The last reference may be dropped on a delivery thread itself.
      if (thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself. This one has only to return from its function, so it is let
        // go.
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  std::thread::id deliveryThread() const {
    std::lock_guard lock(mutex_);
    return deliveryThread_;
  }

 private:
  void answer(Call call, BridgeClientCompletion completion) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      if (delivery_ == Delivery::held) {
        // There is one slot, so a second held call replaces the completion of the first.
        held_ = std::move(completion);
        return;
      }
      if (delivery_ == Delivery::otherThread) {
        // The new thread first takes mutex_, so it cannot deliver before this call has stored it
        // in threads_ and let go of the lock.
        threads_.emplace_back(
            [this, completion = std::move(completion)]() mutable {
              {
                std::lock_guard lock(mutex_);
                deliveryThread_ = std::this_thread::get_id();
              }
              completion(answer_);
              // Dropping the callback may drop the last reference to this client and run its
              // destructor on this very thread, so nothing after this line may use the object.
              completion = nullptr;
            });
        return;
      }
      deliveryThread_ = std::this_thread::get_id();
    }
    completion(answer_);
  }

  // Never changes after construction, which is why it is read without the lock.
  const BridgeClientResult answer_;
  const Delivery delivery_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::thread> threads_;
  BridgeClientCompletion held_;
  std::thread::id deliveryThread_;
};

}  // namespace quendle

#endif  // QUENDLE_TESTS_HANDLER_SCRIPTED_BRIDGE_CLIENT_H_
