// transport_bench: what a checked agent connection costs over the plain
// socket floor, measured in one run between the same two processes.
//
//   transport_bench [OPERATIONS [AGENT]]    (default 1000, the build's agent)
//
// AGENT is another copy of the agent to run, such as one installed with
// its own group (bench/trust/installed_identity.sh), which clients reach
// on its own socket.
// Each ping makes a new client and a new connection, checked as a client
// checks it: the examined agent's process (its executable and memory map)
// on every connection, or the installed agent's socket, folder and file.
// The floor is connect, one request and reply, close, with no checks, to a
// child of this program that answers the agent's pong.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/bridge_constants.h"
#include "platform/dispatch/dispatch.h"
#include "platform/security/security.h"
#include "platform/xpc/plain_socket.h"
#include "platform/xpc/service_path.h"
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

int Failed(const char* what) {
  std::fprintf(stderr, "transport_bench: %s failed\n", what);
  return 1;
}

// The floor's server, in a child forked before this process has threads:
// it answers every request with the agent's pong.
pid_t StartFloor(const std::string& path) {
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string pong =
      R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
  auto server =
      quendle::xpc::PlainServerCreate(path, [&pong](const quendle::xpc::Blob&) {
        return quendle::xpc::Blob(pong.begin(), pong.end());
      });
  if (!server) _exit(1);
  for (;;) pause();
}

// The check of one connection to the agent alone, as the client makes it,
// on a connection made beforehand: the installed agent's socket, folder and
// file, or the examined agent's process.
std::optional<double> CheckMicros(
    pid_t agent, std::uint32_t started,
    const quendle::security::RequirementRef& requirement) {
  namespace security = quendle::security;
  const std::string& service = BridgeConstants::serviceName();
  auto own = quendle::xpc::InstalledServiceSocketPath(service);
  struct stat info;
  if (own && lstat(own->c_str(), &info) == 0) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = quendle::xpc::SocketAddress(*own);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
      close(fd);
      return std::nullopt;
    }
    const auto start = Clock::now();
    auto path = quendle::xpc::InstalledServiceSocketPath(service);
    auto code = security::CodeCopyInstalledListener(fd);
    const bool passed = path && lstat(path->c_str(), &info) == 0 &&
                        S_ISSOCK(info.st_mode) && code &&
                        security::CodeCheckValidity(*code, requirement) ==
                            security::errSecSuccess;
    const double micros = Micros(Clock::now() - start);
    close(fd);
    return passed ? std::optional(micros) : std::nullopt;
  }
  const auto start = Clock::now();
  auto code = security::CodeCopyGuestWithPid(agent, started);
  if (!code || security::CodeCheckValidity(*code, requirement) !=
                   security::errSecSuccess) {
    return std::nullopt;
  }
  return Micros(Clock::now() - start);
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
  const pid_t floor = StartFloor(plain);
  auto agent =
      quendle::testing::AgentProcess::Start(agent_path, {}, runtime.path());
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
  // The installed agent takes no request on the runtime folder's socket,
  // where the IPC layer without a requirement would send it.
  auto own =
      quendle::xpc::InstalledServiceSocketPath(BridgeConstants::serviceName());
  struct stat info;
  const bool on_own_socket = own && lstat(own->c_str(), &info) == 0;
  for (int i = 0; i < operations; ++i) {
    auto start = Clock::now();
    if (!Ping()) return Failed("a checked ping");
    client_us.push_back(Micros(Clock::now() - start));
    start = Clock::now();
    if (!floor_trip()) return Failed("a round trip of the floor");
    floor_us.push_back(Micros(Clock::now() - start));
    if (!on_own_socket) {
      start = Clock::now();
      if (!UncheckedPing()) return Failed("an unchecked ping");
      unchecked_us.push_back(Micros(Clock::now() - start));
    }
    // The check alone, as each connection runs it.
    if (requirement && token) {
      auto check = CheckMicros(agent->pid(), token->val[7], *requirement);
      if (!check) return Failed("the agent's check");
      check_us.push_back(*check);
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
  if (!unchecked_us.empty()) {
    std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
                "IPC layer, no peer requirement", Percentile(unchecked_us, 0.5),
                Percentile(unchecked_us, 0.99));
  }
  if (!check_us.empty()) {
    std::printf("  %-34s p50 %8.1f us   p99 %8.1f us\n",
                "of which the agent's check alone", Percentile(check_us, 0.5),
                Percentile(check_us, 0.99));
  }
  std::printf("  ratio client/floor: p50 %.2fx   p99 %.2fx\n", c50 / f50,
              c99 / f99);
  if (!unchecked_us.empty()) {
    std::printf("  ratio unchecked IPC/floor: p50 %.2fx\n",
                Percentile(unchecked_us, 0.5) / f50);
  }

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
  kill(floor, SIGKILL);
  waitpid(floor, nullptr, 0);
  return exactly_once == operations && succeeded == operations ? 0 : 1;
}
