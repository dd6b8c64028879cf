#include "serve.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "extension/bridge_constants.h"
#include "platform/log/log.h"
#include "platform/xpc/listener.h"
#include "platform/xpc/plain_socket.h"
#include "platform/xpc/service_process.h"
#include "platform/xpc/xpc.h"
#include "self_upgrade.h"

namespace quendle::agent {
namespace {

using Clock = std::chrono::steady_clock;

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
  Agent(dispatch::QueueRef queue, std::unique_ptr<Responder> responder,
        SelfUpgrade& upgrade)
      : queue_(std::move(queue)),
        responder_(std::move(responder)),
        upgrade_(upgrade) {}

  Answer answer(const xpc::ObjectRef& request) {
    return responder_->answer(request);
  }

  void accept(const xpc::ConnectionRef& connection) {
    ++open_;
    // Counted out once, on the first error: the client's going, or our own
    // cancel. The connection itself may be gone by then.
    auto open = std::make_shared<bool>(true);
    std::weak_ptr<xpc::Connection> weak = connection;
    xpc::ConnectionSetEventHandler(connection, [this, weak,
                                                open](xpc::ObjectRef message) {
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
        answered();
        return;
      }
      ++delayed_;
      auto later =
          std::make_shared<dispatch::WorkItem>([this, peer, message, reply] {
            Respond(peer, message, reply);
            --delayed_;
            answered();
          });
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

  // The listener it serves, paused for an idle exit or a hand-over.
  void serve(xpc::ListenerRef listener) { listener_ = std::move(listener); }

  // Ends the process (status 0) once `idle` has passed with no open
  // connection and nothing held for a client. The listener stops accepting
  // before the last look, so a client that connects meanwhile is either
  // served here or left waiting in the socket for the next start.
  void exitWhenIdle(std::chrono::nanoseconds idle) {
    idle_ = idle;
    quiet_since_ = Clock::now();
    checkAt(quiet_since_ + idle);
  }

 private:
  // After each reply: once nothing is under way, a new program at the
  // agent's path takes over. Clients do not trust this one meanwhile, so
  // it is done at the first chance. Clients accepted before the pause are
  // let in first; one that has yet to send its request finds its
  // connection closed and connects again, to the new program.
  void answered() {
    if (handing_over_ || delayed_ > 0 || responder_->busy() || !listener_ ||
        !upgrade_.newProgramReady()) {
      return;
    }
    if (!xpc::ListenerPause(listener_)) return;  // after the client at the door
    handing_over_ = true;
    queue_->async([this] {
      if (delayed_ == 0 && !responder_->busy()) {
        upgrade_.handOver(xpc::ListenerSocket(listener_), *responder_);
      }
      handing_over_ = false;
      xpc::ListenerResume(listener_);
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
  const std::unique_ptr<Responder> responder_;
  SelfUpgrade& upgrade_;
  int open_ = 0;
  int delayed_ = 0;  // replies waiting for their time
  bool handing_over_ = false;
  std::optional<std::chrono::nanoseconds> idle_;
  xpc::ListenerRef listener_;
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
    "  --plain-socket PATH  also answer unchecked pings on PATH (the floor\n"
    "                       of the transport benchmark)\n"
    "  --foreground         accepted and ignored: the agent never forks\n"
    "  -h, --help           show this help and exit\n";

ServeOptions::ServeOptions()
    : service(BridgeConstants::serviceName()),
      retention(std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(
              BridgeConstants::jobRetentionSeconds))) {}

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
  const bool known = arg == "--idle-exit" || arg == "--retention" ||
                     arg == "--service" || arg == "--plain-socket";
  if (!known) return false;
  if (i + 1 >= argc) return std::unexpected(arg + " needs a value");
  const char* v = argv[++i];
  if (arg == "--service") {
    options.service = v;
  } else if (arg == "--plain-socket") {
    options.plainSocket = v;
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

void Serve(std::string_view program, const ServeOptions& options, char** argv,
           dispatch::QueueRef queue, std::unique_ptr<Responder> responder) {
  const std::string name(program);
  // Many clients may connect at once.
  xpc::RaiseOpenFileLimit(4096);
  const bool announced = SelfUpgrade::TakeOver(*responder);
  SelfUpgrade upgrade(argv);
  Agent agent(queue, std::move(responder), upgrade);

  std::unique_ptr<xpc::PlainServer> plain;
  if (options.plainSocket) {
    // Built once here: the floor measures the transport, not the updater.
    foundation::Bytes pong;
    std::promise<void> built;
    queue->async([&] {
      pong = agent.pong();
      built.set_value();
    });
    built.get_future().wait();
    auto server = xpc::PlainServerCreate(
        *options.plainSocket,
        [pong](const xpc::Blob&) { return xpc::Blob(pong); });
    if (!server) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), server.error().c_str());
      std::exit(1);
    }
    plain = std::move(*server);
  }

  xpc::ListenerOptions listen;
  listen.sameUserOnly = options.sameUserOnly;
  auto listener = xpc::ListenerCreate(
      options.service.c_str(), queue, listen,
      [&agent](xpc::ConnectionRef connection) { agent.accept(connection); });
  if (!listener) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), listener.error().c_str());
    std::exit(1);
  }
  queue->async([&agent, idle = options.idleExit, listener = *listener] {
    agent.serve(listener);
    if (idle) agent.exitWhenIdle(*idle);
  });
  // Announced once, by the program that started; the one handed over to
  // serves on quietly (whoever read the line may be gone).
  if (!announced) {
    std::printf("ready\n");
    std::fflush(stdout);
  }

  xpc::WaitForTerminationSignal();
  xpc::ListenerCancel(*listener);
  plain.reset();
  // Connections and queued work may still refer to the agent: leave
  // without tearing them down.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quendle::agent
