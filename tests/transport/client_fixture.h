// The fixture of the client tests: a private runtime folder for each test
// (so that no real agent is ever reached), agents started as child
// processes, and one call of the client that records how it completed.
#ifndef QUENDLE_TESTS_TRANSPORT_CLIENT_FIXTURE_H_
#define QUENDLE_TESTS_TRANSPORT_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/strict_json.h"
#include "tests/transport/agent_process.h"
#include "transport/bridge_xpc_client.h"

namespace quendle::testing {

// How one operation completed.
struct Outcome {
  BridgeClientResult result = std::unexpected(BridgeClientError::timedOut());
  bool synchronous = false;  // on the caller's thread, inside the call
  std::string queueLabel;    // the queue the completion ran on
  std::shared_ptr<std::atomic<int>> calls;
};

using Operation =
    std::function<void(BridgeXPCClient& client, BridgeClientCompletion done)>;

inline constexpr char kProfile[] =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `script` and starts `binary` serving it; false when it fails.
  bool StartScripted(const std::string& script, const std::string& binary);
  bool StartScripted(const std::string& script);
  // Starts the reference updater with these arguments.
  bool StartReference(const std::vector<std::string>& arguments);

  // Runs one operation on a new client and waits for its completion.
  Outcome Call(const Operation& operation, double timeout = 10.0);
  // The reply of an operation as JSON; fails the test on a client error.
  StrictJSONValue Json(const Operation& operation);
  // The same with an explicit requirement.
  Outcome Call(const Operation& operation, const CodeRequirement& requirement,
               double timeout);

  const std::string& runtimeDir() const { return runtime_->path(); }
  std::string writeFile(const std::string& name, const std::string& text);

  std::unique_ptr<TempFolder> runtime_;
  std::unique_ptr<AgentProcess> agent_;
  int baseline_fds_ = 0;
};

Operation Ping();
Operation Start(std::string request, std::string profile = kProfile);
Operation Poll(std::string job, std::int64_t cursor,
               std::string profile = kProfile);
Operation Cancel(std::string job, std::string profile = kProfile);

std::string Text(const foundation::Bytes& bytes);
// Success when `outcome` is the refusal of an agent that fails the signing
// requirement.
::testing::AssertionResult RefusedAsUntrusted(const Outcome& outcome);
std::string ClientQueueLabel();

}  // namespace quendle::testing

#endif  // QUENDLE_TESTS_TRANSPORT_CLIENT_FIXTURE_H_
