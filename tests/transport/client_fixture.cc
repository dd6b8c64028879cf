#include "tests/transport/client_fixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "extension/bridge_constants.h"
#include "platform/dispatch/dispatch.h"
#include "platform/version/platform_version.h"
#include "platform/version/platform_version_test_helper.h"
#include "platform/xpc/io_loop.h"
#include "tests/transport/signed_agents.h"

namespace quendle::testing {

using namespace std::chrono_literals;

void ClientTest::SetUp() {
  runtime_ = std::make_unique<TempFolder>();
  setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
  // The I/O loop's own descriptors stay open for the life of the process.
  xpc::internal::IoLoop::Shared();
  baseline_fds_ = OpenFileCount();
}

void ClientTest::TearDown() {
  agent_.reset();
  platform::PlatformVersionTestHelper::SetMajorVersion(
      platform::kNewestMajorVersion);
  // Connections are closed on the I/O thread shortly after the operation
  // that used them has completed.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (OpenFileCount() > baseline_fds_ &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Below the baseline is fine: a connection of an earlier test may have
  // been closing while this one started.
  EXPECT_LE(OpenFileCount(), baseline_fds_) << "a descriptor was left open";
}

std::string ClientTest::writeFile(const std::string& name,
                                  const std::string& text) {
  const std::string path = runtime_->path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

bool ClientTest::StartScripted(const std::string& script,
                               const std::string& binary) {
  if (binary.empty()) return false;
  const std::string path = writeFile("script.json", script);
  agent_ = AgentProcess::Start(binary, {"--script", path}, runtime_->path());
  return agent_ != nullptr;
}

bool ClientTest::StartScripted(const std::string& script) {
  return StartScripted(script, Agents().trusted);
}

bool ClientTest::StartReference(const std::vector<std::string>& arguments) {
  agent_ = AgentProcess::Start(Agents().trusted, arguments, runtime_->path());
  return agent_ != nullptr;
}

Outcome ClientTest::Call(const Operation& operation, double timeout) {
  return Call(operation, CodeRequirement::agent(), timeout);
}

StrictJSONValue ClientTest::Json(const Operation& operation) {
  Outcome outcome = Call(operation);
  if (!outcome.result) {
    ADD_FAILURE() << outcome.result.error().description();
    return {};
  }
  auto parsed = StrictJSON::parse(std::span<const std::uint8_t>(
      outcome.result->data(), outcome.result->size()));
  if (!parsed) {
    ADD_FAILURE() << "not JSON: " << Text(*outcome.result);
    return {};
  }
  return *parsed;
}

Outcome ClientTest::Call(const Operation& operation,
                         const CodeRequirement& requirement, double timeout) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
    std::atomic<bool> returned{false};
    std::thread::id caller = std::this_thread::get_id();
  };
  auto state = std::make_shared<State>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    auto client = BridgeXPCClient::create(BridgeConstants::serviceName(),
                                          requirement, timeout);
    operation(*client, [state, calls](BridgeClientResult result) {
      const int call = calls->fetch_add(1) + 1;
      if (call != 1) return;
      Outcome outcome;
      outcome.result = std::move(result);
      // On the caller's thread before the call returned; a completion on
      // another thread may also beat the caller's return.
      outcome.synchronous = !state->returned.load() &&
                            std::this_thread::get_id() == state->caller;
      const dispatch::Queue* queue = dispatch::CurrentQueue();
      outcome.queueLabel = queue ? queue->label() : "";
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
      state->done.notify_all();
    });
    state->returned = true;
    // The client goes here: an operation must not need it once started.
  }
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, 60s,
                            [&] { return state->outcome.has_value(); })) {
    ADD_FAILURE() << "the operation never completed";
    return Outcome{};
  }
  Outcome outcome = std::move(*state->outcome);
  outcome.calls = calls;
  return outcome;
}

Operation Ping() {
  return [](BridgeXPCClient& client, BridgeClientCompletion done) {
    client.ping(std::move(done));
  };
}

Operation Start(std::string request, std::string profile) {
  return
      [request, profile](BridgeXPCClient& client, BridgeClientCompletion done) {
        client.start(foundation::Bytes(request.begin(), request.end()), profile,
                     std::move(done));
      };
}

Operation Poll(std::string job, std::int64_t cursor, std::string profile) {
  return [job, cursor, profile](BridgeXPCClient& client,
                                BridgeClientCompletion done) {
    client.poll(job, cursor, profile, std::move(done));
  };
}

Operation Cancel(std::string job, std::string profile) {
  return [job, profile](BridgeXPCClient& client, BridgeClientCompletion done) {
    client.cancel(job, profile, std::move(done));
  };
}

std::string Text(const foundation::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string ClientQueueLabel() {
  return std::string(BridgeConstants::appBundleIdentifier) +
         ".updater.bridge.client";
}

::testing::AssertionResult RefusedAsUntrusted(const Outcome& outcome) {
  if (outcome.result) {
    return ::testing::AssertionFailure()
           << "answered: " << Text(*outcome.result);
  }
  if (outcome.result.error() !=
      BridgeClientError::untrustedServer("agent signing requirement failed")) {
    return ::testing::AssertionFailure()
           << outcome.result.error().description();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quendle::testing
