#include "serve.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "extension/bridge_constants.h"
#include "platform/log/log.h"
#include "platform/security/process_protection.h"
#include "platform/systemd/socket_activation.h"
#include "platform/xpc/listener.h"
#include "platform/xpc/service_process.h"
#include "platform/xpc/xpc.h"
#include "self_upgrade.h"

namespace quendle::agent {
namespace {

using Clock = std::chrono::steady_clock;

// The names of the sockets a program of the agent hands to the next.
constexpr char kServiceSocket[] = "service";
constexpr char kOwnSocket[] = "own";

// The sockets handed to this program: the service's (by systemd, or by the
// previous program of this process) and the agent's own.
struct HandedSockets {
  int service = -1;
  int own = -1;
};

std::expected<HandedSockets, std::string> TakeSockets() {
  auto sockets = systemd::TakeHandedSockets();
  if (!sockets) return std::unexpected(sockets.error());
  HandedSockets handed;
  int services = 0;
  for (const systemd::HandedSocket& socket : *sockets) {
    if (socket.name == kOwnSocket && handed.own < 0) {
      handed.own = socket.fd;
    } else {
      ++services;
      handed.service = socket.fd;
    }
  }
  if (services > 1) {
    return std::unexpected("systemd handed over " + std::to_string(services) +
                           " sockets; the service listens on one");
  }
  return handed;
}

std::string SecondsText(std::chrono::nanoseconds time) {
  const std::int64_t ns = time.count();
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, ns / 1'000'000'000,
                ns % 1'000'000'000);
  return text;
}

// Answers requests and counts open connections. Everything but the
// constructor runs on the agent's serial queue.
class Agent {
 public:
  Agent(dispatch::QueueRef queue, std::unique_ptr<Responder> responder,
        SelfUpgrade& upgrade, std::string service, xpc::ListenerOptions listen)
      : queue_(std::move(queue)),
        responder_(std::move(responder)),
        upgrade_(upgrade),
        service_name_(std::move(service)),
        listen_(listen) {}

  void accept(const xpc::ConnectionRef& connection) {
    ++open_;
    // Counted out once, on the first error: the client's going, or our own
    // cancel. The connection itself may be gone by then.
    auto open = std::make_shared<bool>(true);
    std::weak_ptr<xpc::Connection> weak = connection;
    xpc::ConnectionSetEventHandler(
        connection, [this, weak, open](xpc::ObjectRef message) {
          xpc::ConnectionRef peer = weak.lock();
          if (xpc::GetType(message) != xpc::Type::dictionary) {
            if (peer) xpc::ConnectionCancel(peer);  // the client has gone
            if (*open) {
              *open = false;
              closed();
            }
            return;
          }
          if (peer) request(peer, message);
        });
    xpc::ConnectionResume(connection);
  }

  // The listeners it serves: the service's, and with the installed
  // agent's group its own.
  void serve(xpc::ListenerRef service, xpc::ListenerRef own) {
    service_ = std::move(service);
    wants_own_ = own != nullptr;
    own_ = std::move(own);
  }

  // Ends the process (status 0) once `idle` has passed with no open
  // connection and nothing held for a client. The listeners stop accepting
  // before the last look, so a client that connects meanwhile is either
  // served here or left waiting in the socket for the next start.
  void exitWhenIdle(std::chrono::nanoseconds idle) {
    idle_ = idle;
    quiet_since_ = Clock::now();
    checkAt(quiet_since_ + idle);
  }

  // A client woke the agent through the service's socket: it found no
  // agent at the agent's own socket. If that has gone (its folder was made
  // anew, say), the agent listens on a new one before the client is let
  // go and comes looking there.
  void woken() {
    if (wants_own_ && !xpc::ListenerAtItsPath(own_)) reopenOwnSocket();
  }

  // Ends the process, its own socket gone first.
  [[noreturn]] void end(int status) {
    xpc::ListenerCancel(own_);
    xpc::ListenerCancel(service_);
    std::fflush(nullptr);
    std::_Exit(status);
  }

 private:
  void request(const xpc::ConnectionRef& peer, const xpc::ObjectRef& message) {
    // A superseded program answers nobody: the client finds the agent
    // unavailable, and connects again, to the new program once it runs.
    if (upgrade_.superseded()) {
      xpc::ConnectionCancel(peer);
      handOverWhenQuiet();
      return;
    }
    ++owed_;
    responder_->respond(peer, message, [this] {
      --owed_;
      handOverWhenQuiet();
    });
  }

  // Once nothing is under way, a new program at the agent's path takes
  // over; meanwhile this one answers nobody, so it is done at the first
  // chance. Clients accepted before the pause are let in first; one that
  // has yet to send its request finds its connection closed and connects
  // again, to the new program.
  void handOverWhenQuiet() {
    if (handing_over_ || owed_ > 0 || responder_->busy() || !service_ ||
        !upgrade_.newProgramReady()) {
      return;
    }
    if (!xpc::ListenerPause(service_)) return;  // after the client at the door
    if (own_ && !xpc::ListenerPause(own_)) {
      xpc::ListenerResume(service_);
      return;
    }
    handing_over_ = true;
    queue_->async([this] {
      if (owed_ == 0 && !responder_->busy()) {
        std::vector<systemd::HandedSocket> sockets{
            {xpc::ListenerSocket(service_), kServiceSocket}};
        if (own_) sockets.push_back({xpc::ListenerSocket(own_), kOwnSocket});
        upgrade_.handOver(sockets, *responder_);
        // Back only when the exec failed: serving on would be serving as a
        // superseded program.
        log::Log("ending: this program has been replaced", {});
        end(1);
      }
      handing_over_ = false;
      xpc::ListenerResume(service_);
      xpc::ListenerResume(own_);
    });
  }

  void closed() {
    --open_;
    quiet_since_ = Clock::now();
    if (idle_) checkAt(quiet_since_ + *idle_);
  }

  Clock::time_point holdsUntil() const { return responder_->holdsUntil(); }

  // One check is due at a time; an earlier one replaces a later one.
  void checkAt(Clock::time_point when) {
    if (check_ && check_due_ <= when) return;
    if (check_) check_->cancel();
    check_due_ = when;
    check_ = std::make_shared<dispatch::WorkItem>([this] {
      check_.reset();
      check();
    });
    dispatch::AsyncAfter(when, queue_, check_);
  }

  // Not idle after all: accepting again, and looking again later.
  void stayAwake(Clock::time_point now) {
    xpc::ListenerResume(service_);
    quiet_since_ = now;
    checkAt(now + *idle_);
  }

  void check() {
    if (open_ > 0) return;  // the last one to close checks again
    const Clock::time_point now = Clock::now();
    const Clock::time_point held = holdsUntil();
    if (held == Clock::time_point::max()) {
      // A job runs: look again later; its end starts its retention.
      checkAt(now + *idle_);
      return;
    }
    const Clock::time_point due = std::max(quiet_since_, held) + *idle_;
    if (now < due) {
      checkAt(due);
      return;
    }
    // Clients that come from now on wait in the service's socket, which
    // systemd keeps, and are served by the agent's next start; the agent's
    // own socket, which goes with it, refuses them, and they wake it again.
    if (!xpc::ListenerPause(service_)) {
      // A client is at the door.
      quiet_since_ = now;
      checkAt(now + *idle_);
      return;
    }
    bool refusing = false;
    if (own_) {
      const xpc::Stop stop = xpc::ListenerStop(own_);
      if (stop == xpc::Stop::waiting) {
        stayAwake(now);
        return;
      }
      refusing = true;
      if (stop == xpc::Stop::refusing) {
        reopenOwnSocket();
        stayAwake(now);
        return;
      }
    }
    // Behind every client accepted before the pause.
    queue_->async([this, refusing] {
      if (open_ > 0) {
        if (refusing) reopenOwnSocket();
        xpc::ListenerResume(service_);
        return;
      }
      log::Log("idle: exiting", {});
      end(0);
    });
  }

  // The agent's own socket refuses new clients, or has gone, but the agent
  // goes on: it listens on a new one, which takes the old one's place.
  // Where it cannot (its folder has gone), it has none until a client next
  // wakes it, and answers nobody meanwhile.
  void reopenOwnSocket() {
    xpc::ListenerOptions listen = listen_;
    listen.handed = -1;
    auto reopened = xpc::InstalledListenerCreate(
        service_name_.c_str(), queue_, listen,
        [this](xpc::ConnectionRef connection) { accept(connection); });
    xpc::ListenerCancel(own_);
    own_ = reopened ? *std::move(reopened) : nullptr;
    if (!reopened) log::Log("%{public}@", {reopened.error()});
  }

  const dispatch::QueueRef queue_;
  const std::unique_ptr<Responder> responder_;
  SelfUpgrade& upgrade_;
  const std::string service_name_;
  const xpc::ListenerOptions listen_;
  int open_ = 0;
  int owed_ = 0;  // requests not yet answered
  bool handing_over_ = false;
  std::optional<std::chrono::nanoseconds> idle_;
  xpc::ListenerRef service_;
  xpc::ListenerRef own_;  // none while it cannot be made
  bool wants_own_ = false;
  Clock::time_point quiet_since_;
  dispatch::WorkItemRef check_;
  Clock::time_point check_due_;
};

}  // namespace

const char kServeOptionsHelp[] =
    "  --retention SECONDS  how long a finished job's messages are kept\n"
    "                       (default 600)\n"
    "  --idle-exit SECONDS  exit (status 0) after SECONDS with no open\n"
    "                       connection, no running job and no finished job\n"
    "                       still kept; off by default\n"
    "  --service NAME       serve NAME instead of the updater service\n"
    "  --foreground         accepted and ignored: the agent never forks\n"
    "  --version            print the version, the service name and the\n"
    "                       team identifier, and exit\n"
    "  -h, --help           show this help and exit\n";

ServeOptions::ServeOptions()
    : service(BridgeConstants::serviceName()),
      retention(std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(
              BridgeConstants::jobRetentionSeconds))) {}

std::vector<std::string> ServeOptions::arguments() const {
  std::vector<std::string> words{"--service", service, "--retention",
                                 SecondsText(retention)};
  if (idleExit) {
    words.push_back("--idle-exit");
    words.push_back(SecondsText(*idleExit));
  }
  return words;
}

std::optional<std::chrono::nanoseconds> ParseSeconds(const char* text) {
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || !(seconds > 0) ||
      seconds > 365.0 * 24 * 3600) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

std::expected<bool, std::string> ParseServeOption(int argc, char** argv, int& i,
                                                  ServeOptions& options) {
  const std::string arg = argv[i];
  if (arg == "--foreground") return true;
  if (arg == "--help" || arg == "-h") {
    options.help = true;
    return true;
  }
  if (arg == "--version") {
    options.version = true;
    return true;
  }
  const bool known =
      arg == "--idle-exit" || arg == "--retention" || arg == "--service";
  if (!known) return false;
  if (i + 1 >= argc) return std::unexpected(arg + " needs a value");
  const char* v = argv[++i];
  if (arg == "--service") {
    options.service = v;
  } else {
    auto seconds = ParseSeconds(v);
    if (!seconds) {
      return std::unexpected(arg + " needs a number of seconds above 0, not '" +
                             v + "'");
    }
    if (arg == "--idle-exit") {
      options.idleExit = *seconds;
    } else {
      options.retention = *seconds;
    }
  }
  return true;
}

int ReportUsage(std::string_view program, const std::string& problem,
                std::string_view synopsis) {
  const std::string name(program);
  std::fprintf(stderr, "%s: %s\nusage: %s %.*s\n", name.c_str(),
               problem.c_str(), name.c_str(), static_cast<int>(synopsis.size()),
               synopsis.data());
  return 2;
}

dispatch::QueueRef CreateAgentQueue() {
  return dispatch::CreateSerialQueue(
      std::string(BridgeConstants::appBundleIdentifier) + ".updater.agent");
}

void Serve(std::string_view program, const ServeOptions& options,
           std::vector<std::string> arguments, dispatch::QueueRef queue,
           std::unique_ptr<Responder> responder) {
  const std::string name(program);
  auto refuse = [&name](const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    std::exit(1);
  };
  // Many clients may connect at once.
  xpc::RaiseOpenFileLimit(4096);
  auto handed = TakeSockets();
  if (!handed) refuse(handed.error());
  const bool announced = SelfUpgrade::TakeOver(*responder);
  SelfUpgrade upgrade(std::move(arguments));
  xpc::ListenerOptions listen;
  listen.sameUserOnly = options.sameUserOnly;
  Agent agent(queue, std::move(responder), upgrade, options.service, listen);
  auto accept = [&agent](xpc::ConnectionRef connection) {
    agent.accept(connection);
  };

  // The agent's own socket first: a client that wakes the agent through
  // the service's socket is let go of only once it can come here.
  xpc::ListenerRef own;
  if (security::RunsWithInstalledIdentity()) {
    listen.handed = handed->own;
    auto created = xpc::InstalledListenerCreate(options.service.c_str(), queue,
                                                listen, accept);
    if (!created) refuse(created.error());
    own = *std::move(created);
  } else if (handed->own >= 0) {
    ::close(handed->own);
  }
  listen.handed = handed->service;
  // With its own socket, a connection to the service's is a wake-up, let
  // go of (closed) once handled.
  auto service =
      own ? xpc::ListenerCreate(options.service.c_str(), queue, listen,
                                [&agent](xpc::ConnectionRef) { agent.woken(); })
          : xpc::ListenerCreate(options.service.c_str(), queue, listen, accept);
  if (!service) {
    xpc::ListenerCancel(own);
    refuse(service.error());
  }
  queue->async([&agent, idle = options.idleExit, service = *service, own] {
    agent.serve(service, own);
    if (idle) agent.exitWhenIdle(*idle);
  });
  // Announced once, by the program that started; the one handed over to
  // serves on quietly (whoever read the line may be gone).
  if (!announced) {
    std::printf("ready\n");
    std::fflush(stdout);
  }

  xpc::WaitForTerminationSignal();
  // On the agent's queue, where its listeners change; connections and
  // queued work may still refer to the agent, so the process leaves without
  // tearing them down. A queue that does not come to it in time leaves the
  // agent's own socket behind, which the next start replaces.
  queue->async([&agent] { agent.end(0); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // end() exits first
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quendle::agent
