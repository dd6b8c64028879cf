// quendle-agent: the reference updater agent. It serves the agent's
// per-user service for the current user and answers ping, start, poll and
// cancel, either as a reference updater that simulates its jobs or, with
// --script, as a test script says. kHelp below lists the options.
//
// Once the service is listening it prints "ready" on standard output.
// Started by systemd's socket unit it serves the socket handed over; with
// --idle-exit it ends once nobody has needed it for a while, and systemd
// starts it again for the next client.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "answer.h"
#include "extension/bridge_constants.h"
#include "extension/program_version.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/security/loader_environment.h"
#include "platform/security/process_protection.h"
#include "platform/xpc/listener.h"
#include "platform/xpc/plain_socket.h"
#include "platform/xpc/service_process.h"
#include "platform/xpc/xpc.h"
#include "reference_updater.h"
#include "script.h"

namespace quendle::agent {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHelp[] =
    "usage: quendle-agent [OPTION...]\n"
    "\n"
    "The reference updater agent: serves the updater service of the bridge\n"
    "for the current user, simulating check and update jobs. Prints \"ready\"\n"
    "once it listens. Started by its systemd socket unit, it serves the\n"
    "socket handed over; otherwise it binds the socket itself.\n"
    "\n"
    "  --releases FILE      versions to simulate: {\"installedVersion\": V,\n"
    "                       \"latestVersion\": V, \"downloadBytes\": N}\n"
    "  --step-ms N          time between a job's messages (default 150)\n"
    "  --retention SECONDS  how long a finished job's messages are kept\n"
    "                       (default 600)\n"
    "  --idle-exit SECONDS  exit (status 0) after SECONDS with no open\n"
    "                       connection, no running job and no finished job\n"
    "                       still kept; off by default\n"
    "  --script FILE        answer as the test script FILE says instead of\n"
    "                       simulating (serves clients of any user)\n"
    "  --service NAME       serve NAME instead of the updater service\n"
    "  --plain-socket PATH  also answer unchecked pings on PATH (the floor\n"
    "                       of the transport benchmark)\n"
    "  --foreground         accepted and ignored: the agent never forks\n"
    "  --version            print the version, the service name and the\n"
    "                       team identifier, and exit\n"
    "  -h, --help           show this help and exit\n";

struct Options {
  std::optional<std::string> script;
  std::optional<std::string> releases;
  std::optional<std::string> plainSocket;
  std::string service = BridgeConstants::serviceName();
  std::chrono::milliseconds step{150};
  std::chrono::nanoseconds retention =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(BridgeConstants::jobRetentionSeconds));
  std::optional<std::chrono::nanoseconds> idleExit;
  bool help = false;
  bool version = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "quendle-agent: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: quendle-agent [--releases FILE] [--step-ms N] "
               "[--retention SECONDS] [--idle-exit SECONDS] [--script FILE] "
               "[--service NAME] [--plain-socket PATH] [--foreground] "
               "[--version] [--help]\n");
  return 2;
}

// Seconds, fractions allowed (tests use short times): above zero, at most
// a year.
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

// The options, or what is wrong with them.
std::expected<Options, std::string> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--foreground") continue;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--version") {
      options.version = true;
      return options;
    }
    const bool known = arg == "--idle-exit" || arg == "--retention" ||
                       arg == "--script" || arg == "--releases" ||
                       arg == "--service" || arg == "--plain-socket" ||
                       arg == "--step-ms";
    if (!known) return std::unexpected("unknown option '" + arg + "'");
    if (i + 1 >= argc) return std::unexpected(arg + " needs a value");
    const char* v = argv[++i];
    if (arg == "--idle-exit" || arg == "--retention") {
      auto seconds = ParseSeconds(v);
      if (!seconds) {
        return std::unexpected(
            arg + " needs a number of seconds above 0, not '" + v + "'");
      }
      if (arg == "--idle-exit") {
        options.idleExit = *seconds;
      } else {
        options.retention = *seconds;
      }
    } else if (arg == "--script") {
      options.script = v;
    } else if (arg == "--releases") {
      options.releases = v;
    } else if (arg == "--service") {
      options.service = v;
    } else if (arg == "--plain-socket") {
      options.plainSocket = v;
    } else {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || ms < 0 || ms > 60000) {
        return std::unexpected(
            arg + " needs milliseconds from 0 to 60000, not '" + v + "'");
      }
      options.step = std::chrono::milliseconds(ms);
    }
  }
  if (options.script && options.releases) {
    return std::unexpected("--script and --releases cannot be combined");
  }
  return options;
}

// Sends what `answer` says, on the agent's queue.
void Respond(const xpc::ConnectionRef& connection,
             const xpc::ObjectRef& request, const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::none:
      return;
    case Answer::Kind::close:
      xpc::ConnectionCancel(connection);
      return;
    case Answer::Kind::data:
    case Answer::Kind::text: {
      xpc::ObjectRef reply = xpc::DictionaryCreateReply(request);
      if (answer.kind == Answer::Kind::data) {
        xpc::DictionarySetData(reply, "reply", answer.bytes.data(),
                               answer.bytes.size());
      } else {
        xpc::DictionarySetString(reply, "reply", answer.text.c_str());
      }
      if (!xpc::ConnectionSendMessage(connection, reply)) {
        // The connection has ended; the client learns it from the frame
        // head or the close, this log from the line.
        log::Log("reply of %{public}@ bytes could not be sent",
                 {std::to_string(answer.kind == Answer::Kind::data
                                     ? answer.bytes.size()
                                     : answer.text.size())});
      }
      return;
    }
  }
}

// Answers requests and counts open connections. Everything but the
// constructor runs on the agent's serial queue.
class Agent {
 public:
  using Responder = std::variant<std::unique_ptr<ReferenceUpdater>, Script>;

  Agent(dispatch::QueueRef queue, Responder responder)
      : queue_(std::move(queue)), responder_(std::move(responder)) {}

  Answer answer(const xpc::ObjectRef& request) {
    if (auto* updater = std::get_if<0>(&responder_)) {
      return (*updater)->answer(request);
    }
    return std::get<1>(responder_).answer(request);
  }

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
          if (!peer) return;
          Answer reply = answer(message);
          if (reply.delay.count() == 0) {
            Respond(peer, message, reply);
            return;
          }
          auto later = std::make_shared<dispatch::WorkItem>(
              [peer, message, reply] { Respond(peer, message, reply); });
          dispatch::AsyncAfter(Clock::now() + reply.delay, queue_, later);
        });
    xpc::ConnectionResume(connection);
  }

  // The reply to ping, as the floor server sends it.
  foundation::Bytes pong() {
    xpc::ObjectRef ping = xpc::DictionaryCreate();
    xpc::DictionarySetString(ping, "kind", "ping");
    return answer(ping).bytes;
  }

  // Ends the process (status 0) once `idle` has passed with no open
  // connection and nothing held for a client. The listener stops accepting
  // before the last look, so a client that connects meanwhile is either
  // served here or left waiting in the socket for the next start.
  void exitWhenIdle(std::chrono::nanoseconds idle, xpc::ListenerRef listener) {
    idle_ = idle;
    listener_ = std::move(listener);
    quiet_since_ = Clock::now();
    checkAt(quiet_since_ + idle);
  }

 private:
  void closed() {
    --open_;
    quiet_since_ = Clock::now();
    if (idle_) checkAt(quiet_since_ + *idle_);
  }

  Clock::time_point holdsUntil() const {
    if (auto* updater = std::get_if<0>(&responder_)) {
      return (*updater)->holdsUntil();
    }
    return Clock::time_point::min();
  }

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
    if (!xpc::ListenerPause(listener_)) {
      // A client is at the door.
      quiet_since_ = now;
      checkAt(now + *idle_);
      return;
    }
    // Behind every client accepted before the pause.
    queue_->async([this] {
      if (open_ > 0) {
        xpc::ListenerResume(listener_);
        return;
      }
      log::Log("idle: exiting", {});
      xpc::ListenerCancel(listener_);
      std::fflush(nullptr);
      std::_Exit(0);
    });
  }

  const dispatch::QueueRef queue_;
  Responder responder_;
  int open_ = 0;
  std::optional<std::chrono::nanoseconds> idle_;
  xpc::ListenerRef listener_;
  Clock::time_point quiet_since_;
  dispatch::WorkItemRef check_;
  Clock::time_point check_due_;
};

int Run(int argc, char** argv) {
  log::Start("quendle-agent", log::JournalStream::preferred);
  xpc::BlockTerminationSignals();
  auto options = ParseOptions(argc, argv);
  if (!options) return Usage(options.error());
  if (options->help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options->version) {
    std::fputs(ProgramVersionText("quendle-agent", VersionDetail::withIdentity)
                   .c_str(),
               stdout);
    return 0;
  }
  // Many clients may connect at once.
  xpc::RaiseOpenFileLimit(4096);

  dispatch::QueueRef queue = dispatch::CreateSerialQueue(
      std::string(BridgeConstants::appBundleIdentifier) + ".updater.agent");
  Agent::Responder responder;
  if (options->script) {
    auto script = Script::Load(*options->script);
    if (!script) {
      std::fprintf(stderr, "quendle-agent: %s\n", script.error().c_str());
      return 2;
    }
    responder = std::move(*script);
  } else {
    Releases releases;
    if (options->releases) {
      auto loaded = LoadReleases(*options->releases);
      if (!loaded) {
        std::fprintf(stderr, "quendle-agent: %s\n", loaded.error().c_str());
        return 2;
      }
      releases = std::move(*loaded);
    }
    responder = std::make_unique<ReferenceUpdater>(
        queue, std::move(releases), options->step, options->retention);
  }
  Agent agent(queue, std::move(responder));

  std::unique_ptr<xpc::PlainServer> plain;
  if (options->plainSocket) {
    // Built once here: the floor measures the transport, not the updater.
    foundation::Bytes pong;
    std::promise<void> built;
    queue->async([&] {
      pong = agent.pong();
      built.set_value();
    });
    built.get_future().wait();
    auto server = xpc::PlainServerCreate(
        *options->plainSocket,
        [pong](const xpc::Blob&) { return xpc::Blob(pong); });
    if (!server) {
      std::fprintf(stderr, "quendle-agent: %s\n", server.error().c_str());
      return 1;
    }
    plain = std::move(*server);
  }

  xpc::ListenerOptions listen;
  // The reference updater serves only its own user. The scripted mode
  // serves anyone so that tests can reach the client's own user check.
  listen.sameUserOnly = !options->script.has_value();
  auto listener = xpc::ListenerCreate(
      options->service.c_str(), queue, listen,
      [&agent](xpc::ConnectionRef connection) { agent.accept(connection); });
  if (!listener) {
    std::fprintf(stderr, "quendle-agent: %s\n", listener.error().c_str());
    return 1;
  }
  if (options->idleExit) {
    queue->async([&agent, idle = *options->idleExit, listener = *listener] {
      agent.exitWhenIdle(idle, listener);
    });
  }
  std::printf("ready\n");
  std::fflush(stdout);

  xpc::WaitForTerminationSignal();
  xpc::ListenerCancel(*listener);
  plain.reset();
  // Connections and queued work may still refer to the agent: leave
  // without tearing them down.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace quendle::agent

int main(int argc, char** argv) {
  quendle::security::ProtectProcessMemory();
  quendle::security::ExitIfLoaderVariablesSet("quendle-agent");
  return quendle::agent::Run(argc, argv);
}
