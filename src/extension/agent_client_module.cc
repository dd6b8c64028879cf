#include "extension/agent_client_module.h"

#include <utility>

#include "platform/host/shared_module.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle {
namespace {

class AgentClientModule {
 public:
  AgentClientModule(std::string modulePath,
                    std::function<void(std::string_view)> diagnostic)
      : modulePath_(std::move(modulePath)),
        diagnostic_(std::move(diagnostic)) {}

  // A new client of the module, or nullptr with the reason in `failure`
  // when it cannot be loaded. A load that failed is tried again by the next
  // client: what stopped it (no descriptor to spare, say) may have passed.
  std::shared_ptr<BridgeClientProtocol> makeClient(std::string& failure)
      LOCKS_EXCLUDED(mutex_) {
    QuendleMakeAgentClientFunction make;
    {
      port::MutexLock lock(mutex_);
      if (make_ == nullptr) load();
      make = make_;
    }
    if (make == nullptr) {
      failure = "agent client module " + modulePath_ + " cannot be loaded";
      return nullptr;
    }
    std::shared_ptr<BridgeClientProtocol> client;
    make(&client);
    return client;
  }

 private:
  void load() EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    auto module = host::SharedModule::open(modulePath_);
    if (module) {
      make_ = reinterpret_cast<QuendleMakeAgentClientFunction>(
          (*module)->symbol(kMakeAgentClientSymbol));
      if (make_ != nullptr) {
        module_ = std::move(*module);
        return;
      }
    }
    if (std::exchange(reported_, true)) return;
    if (diagnostic_) {
      diagnostic_("the updater bridge is unavailable: " +
                  (module ? std::string("the module lacks its entry point")
                          : module.error()));
    }
  }

  const std::string modulePath_;
  const std::function<void(std::string_view)> diagnostic_;
  port::Mutex mutex_;
  std::shared_ptr<host::SharedModule> module_ GUARDED_BY(mutex_);
  QuendleMakeAgentClientFunction make_ GUARDED_BY(mutex_) = nullptr;
  // The reason went to the diagnostic.
  bool reported_ GUARDED_BY(mutex_) = false;
};

// Stands for the module's client until the first operation needs it.
class ModuleAgentClient : public BridgeClientProtocol {
 public:
  explicit ModuleAgentClient(std::shared_ptr<AgentClientModule> module)
      : module_(std::move(module)) {}

  void ping(BridgeClientCompletion completion) override {
    if (auto* c = client(completion)) c->ping(std::move(completion));
  }
  void start(foundation::Bytes request, std::string profile,
             BridgeClientCompletion completion) override {
    if (auto* c = client(completion)) {
      c->start(std::move(request), std::move(profile), std::move(completion));
    }
  }
  void poll(std::string job, std::int64_t cursor, std::string profile,
            BridgeClientCompletion completion) override {
    if (auto* c = client(completion)) {
      c->poll(std::move(job), cursor, std::move(profile),
              std::move(completion));
    }
  }
  void cancel(std::string job, std::string profile,
              BridgeClientCompletion completion) override {
    if (auto* c = client(completion)) {
      c->cancel(std::move(job), std::move(profile), std::move(completion));
    }
  }

 private:
  // The module's client; nullptr after completing `completion` with the
  // reason when there is none.
  BridgeClientProtocol* client(const BridgeClientCompletion& completion)
      LOCKS_EXCLUDED(mutex_) {
    std::string failure;
    {
      port::MutexLock lock(mutex_);
      if (!client_) client_ = module_->makeClient(failure);
      if (client_) return client_.get();
    }
    completion(std::unexpected(BridgeClientError::unavailable(failure)));
    return nullptr;
  }

  const std::shared_ptr<AgentClientModule> module_;
  port::Mutex mutex_;
  std::shared_ptr<BridgeClientProtocol> client_ GUARDED_BY(mutex_);
};

}  // namespace

BridgeClientFactory MakeAgentClientModuleFactory(
    std::string modulePath, std::function<void(std::string_view)> diagnostic) {
  auto module = std::make_shared<AgentClientModule>(std::move(modulePath),
                                                    std::move(diagnostic));
  return [module]() -> std::shared_ptr<BridgeClientProtocol> {
    return std::make_shared<ModuleAgentClient>(module);
  };
}

}  // namespace quendle
