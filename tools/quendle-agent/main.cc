// quendle-agent: the reference updater agent. It serves the agent's
// per-user service for the current user and answers ping, start, poll and
// cancel, either as a reference updater that simulates its jobs or, with
// --script, as a test script says.
//
//   quendle-agent [--foreground] [--releases FILE] [--step-ms N]
//   quendle-agent [--foreground] --script FILE
//
// Once the service is listening it prints "ready" on standard output.
// --service NAME serves another name; --plain-socket PATH also answers
// unchecked requests on PATH, the floor of the transport benchmark.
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
#include "platform/dispatch/dispatch.h"
#include "platform/security/loader_environment.h"
#include "platform/xpc/plain_socket.h"
#include "platform/xpc/service_process.h"
#include "platform/xpc/xpc.h"
#include "reference_updater.h"
#include "script.h"

namespace quendle::agent {
namespace {

struct Options {
  std::optional<std::string> script;
  std::optional<std::string> releases;
  std::optional<std::string> plainSocket;
  std::string service = BridgeConstants::serviceName();
  std::chrono::milliseconds step{150};
};

int Usage() {
  std::fprintf(stderr,
               "usage: quendle-agent [--foreground] [--releases FILE] "
               "[--step-ms N] [--script FILE] [--service NAME] "
               "[--plain-socket PATH]\n");
  return 2;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      return i + 1 < argc ? argv[++i] : nullptr;
    };
    if (arg == "--foreground") continue;
    const char* v = value();
    if (v == nullptr) return std::nullopt;
    if (arg == "--script") {
      options.script = v;
    } else if (arg == "--releases") {
      options.releases = v;
    } else if (arg == "--service") {
      options.service = v;
    } else if (arg == "--plain-socket") {
      options.plainSocket = v;
    } else if (arg == "--step-ms") {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || ms < 0 || ms > 60000) {
        return std::nullopt;
      }
      options.step = std::chrono::milliseconds(ms);
    } else {
      return std::nullopt;
    }
  }
  if (options.script && options.releases) return std::nullopt;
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
      xpc::ConnectionSendMessage(connection, reply);
      return;
    }
  }
}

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
    std::weak_ptr<xpc::Connection> weak = connection;
    xpc::ConnectionSetEventHandler(
        connection, [this, weak](xpc::ObjectRef message) {
          xpc::ConnectionRef peer = weak.lock();
          if (!peer) return;
          if (xpc::GetType(message) != xpc::Type::dictionary) {
            xpc::ConnectionCancel(peer);  // the client has gone
            return;
          }
          Answer reply = answer(message);
          if (reply.delay.count() == 0) {
            Respond(peer, message, reply);
            return;
          }
          auto later = std::make_shared<dispatch::WorkItem>(
              [peer, message, reply] { Respond(peer, message, reply); });
          dispatch::AsyncAfter(std::chrono::steady_clock::now() + reply.delay,
                               queue_, later);
        });
    xpc::ConnectionResume(connection);
  }

  // The reply to ping, as the floor server sends it.
  foundation::Bytes pong() {
    xpc::ObjectRef ping = xpc::DictionaryCreate();
    xpc::DictionarySetString(ping, "kind", "ping");
    return answer(ping).bytes;
  }

 private:
  const dispatch::QueueRef queue_;
  Responder responder_;
};

int Run(int argc, char** argv) {
  xpc::BlockTerminationSignals();
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return Usage();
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
    responder = std::make_unique<ReferenceUpdater>(queue, std::move(releases),
                                                   options->step);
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
  quendle::security::ExitIfLoaderVariablesSet("quendle-agent");
  return quendle::agent::Run(argc, argv);
}
