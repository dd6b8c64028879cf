// transport_bench: what a checked agent connection costs over the plain
// socket floor, measured in one run between the same two processes.
//
//   transport_bench [OPERATIONS [AGENT]]    (default 1000, the build's agent)
//
// AGENT is another copy of the agent to run, such as one installed with
// its own group (bench/trust/installed_identity.sh).
// Each ping makes a new client and a new connection, and the connection
// validates the agent's signature (a hash of its whole file) every time.
// The floor is connect, one request and reply, close, with no checks.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/dispatch/dispatch.h"
#include "platform/security/security.h"
#include "platform/xpc/plain_socket.h"
#include "platform/xpc/xpc.h"
#include "tests/transport/agent_process.h"
#include "transport/bridge_xpc_client.h"
#include "trust/code_requirement.h"

namespace {

using Clock = std::chrono::steady_clock;
using quendle::BridgeClientResult;
using quendle::BridgeConstants;
using quendle::BridgeXPCClient;
using quendle::CodeRequirement;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const std::size_t index = std::min(
      samples.size() - 1, static_cast<std::size_t>(p * samples.size()));
  return samples[index];
}

bool Ping() {
  auto client = BridgeXPCClient::create(BridgeConstants::serviceName(),
                                        CodeRequirement::agent(), 10.0);
  std::promise<bool> done;
  client->ping(
      [&](BridgeClientResult result) { done.set_value(result.has_value()); });
  return done.get_future().get();
}

// The same exchange on the IPC layer without a peer requirement: what the
// transport costs before any signature is checked.
bool UncheckedPing() {
  namespace xpc = quendle::xpc;
  static const auto queue =
      quendle::dispatch::CreateSerialQueue("bench.unchecked");
  xpc::ConnectionRef connection = xpc::ConnectionCreateMachService(
      BridgeConstants::serviceName().c_str(), queue, 0);
  xpc::ConnectionSetEventHandler(connection, [](xpc::ObjectRef) {});
  xpc::ConnectionResume(connection);
  xpc::ObjectRef message = xpc::DictionaryCreate();
  xpc::DictionarySetString(message, "kind", "ping");
  std::promise<bool> done;
  xpc::ConnectionSendMessageWithReply(
      connection, message, queue, [&](xpc::ObjectRef reply) {
        done.set_value(xpc::GetType(reply) == xpc::Type::dictionary);
      });
  const bool ok = done.get_future().get();
  xpc::ConnectionCancel(connection);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int operations = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (operations <= 0) {
    std::fprintf(stderr, "usage: transport_bench [OPERATIONS [AGENT]]\n");
    return 2;
  }
  const std::string agent_path = argc > 2 ? argv[2] : QUENDLE_AGENT_PATH;
  quendle::xpc::RaiseOpenFileLimit(4 * operations + 256);
  quendle::testing::TempFolder runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string plain = runtime.path() + "/plain.sock";
  auto agent = quendle::testing::AgentProcess::Start(
      agent_path, {"--plain-socket", plain}, runtime.path());
  if (!agent) {
    std::fprintf(stderr, "transport_bench: the agent did not start\n");
    return 1;
  }

  // A request of the size of the client's ping.
  const quendle::xpc::Blob request(44, 'p');
  auto floor_trip = [&] {
    return quendle::xpc::PlainRoundTrip(plain, request).has_value();
  };
  for (int i = 0; i < 50; ++i) {
    if (!Ping() || !floor_trip()) {
      std::fprintf(stderr, "transport_bench: warm-up failed\n");
      return 1;
    }
  }

  // Alternate the two so that drift of the machine hits both alike.
  std::vector<double> client_us, floor_us, check_us, unchecked_us;
  auto requirement = quendle::security::RequirementCreateWithString(
      CodeRequirement::agent().string());
  auto token = quendle::security::AuditTokenForPid(agent->pid());
  for (int i = 0; i < operations; ++i) {
    auto start = Clock::now();
    if (!Ping()) return 1;
    client_us.push_back(Micros(Clock::now() - start));
    start = Clock::now();
    if (!floor_trip()) return 1;
    floor_us.push_back(Micros(Clock::now() - start));
    start = Clock::now();
    if (!UncheckedPing()) return 1;
    unchecked_us.push_back(Micros(Clock::now() - start));
    // The peer validation alone, as each connection runs it.
    if (requirement && token) {
      start = Clock::now();
      auto code =
          quendle::security::CodeCopyGuestWithPid(agent->pid(), token->val[7]);
      if (!code || quendle::security::CodeCheckValidity(*code, *requirement) !=
                       quendle::security::errSecSuccess) {
        return 1;
      }
      check_us.push_back(Micros(Clock::now() - start));
    }
  }
  const double c50 = Percentile(client_us, 0.50);
  const double c99 = Percentile(client_us, 0.99);
  const double f50 = Percentile(floor_us, 0.50);
  const double f99 = Percentile(floor_us, 0.99);
  std::printf("%d sequential round trips, one new connection each\n",
              operations);
  std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
              "BridgeXPCClient ping (checked)", c50, c99);
  std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
              "plain socket floor (no checks)", f50, f99);
  std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
              "IPC layer, no peer requirement", Percentile(unchecked_us, 0.5),
              Percentile(unchecked_us, 0.99));
  if (!check_us.empty()) {
    std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
                "of which peer validation alone", Percentile(check_us, 0.5),
                Percentile(check_us, 0.99));
  }
  std::printf(
      "  ratio client/floor: p50 %.2fx   p99 %.2fx   (goal: p50 <= 4x)\n",
      c50 / f50, c99 / f99);
  std::printf("  ratio unchecked IPC/floor: p50 %.2fx\n",
              Percentile(unchecked_us, 0.5) / f50);

  // All at once, each on its own client.
  std::mutex mutex;
  std::condition_variable all_done;
  int completed = 0, succeeded = 0;
  std::vector<std::atomic<int>> calls(operations);
  const auto burst_start = Clock::now();
  for (int i = 0; i < operations; ++i) {
    auto client = BridgeXPCClient::create(BridgeConstants::serviceName(),
                                          CodeRequirement::agent(), 10.0);
    client->ping([&, i](BridgeClientResult result) {
      calls[i].fetch_add(1);
      std::lock_guard lock(mutex);
      ++completed;
      if (result) ++succeeded;
      all_done.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    all_done.wait_for(lock, std::chrono::seconds(60),
                      [&] { return completed >= operations; });
  }
  const double burst_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - burst_start)
          .count();
  // Give any second completion the chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int exactly_once = 0;
  for (auto& count : calls) exactly_once += count.load() == 1;
  std::printf(
      "%d operations in flight at once: %d completed exactly once, "
      "%d succeeded, in %.0f ms\n",
      operations, exactly_once, succeeded, burst_ms);
  return exactly_once == operations && succeeded == operations ? 0 : 1;
}
