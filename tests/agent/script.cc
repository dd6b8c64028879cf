/*
 * Plays back canned replies from a JSON file. Load() checks the whole file before it returns a
 * script, so a bad step fails at load time and not in the middle of a test. For each request
 * next() picks a step and counts it as used, and respond() carries it out at once or after its
 * delay. answer() draws on the same counters, so a call of either uses up a step of that kind.
 */
#include "script.h"

#include <fstream>
#include <sstream>

#include "json/strict_json.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json_writer.h"

namespace quendle::agent {
namespace {

using foundation::Value;

// One hour. The error text in ParseStep repeats the number and has to change with it.
constexpr std::int64_t kMaxDelayMs = 3'600'000;

foundation::Bytes ToBytes(const std::string& text) {
  return foundation::Bytes(text.begin(), text.end());
}

std::expected<Script::Step, std::string> ParseStep(
    const StrictJSONValue& value) {
  const StrictJSONObject* object = value.objectValue();
  if (object == nullptr) return std::unexpected("a step must be an object");
  // Declared here so that a step of only "delayMs" is caught below.
  int actions = 0;
  Script::Step step;
  for (const auto& [key, member] : *object) {
    if (key == "delayMs") {
      if (!member.intValue() || *member.intValue() < 0 ||
          *member.intValue() > kMaxDelayMs) {
        return std::unexpected("delayMs must be an integer from 0 to 3600000");
      }
      step.delay = std::chrono::milliseconds(*member.intValue());
      // Skips the count below, since a delay is not an action. A step of only "delayMs" ends with
      // actions at 0, and one with both "reply" and "echo" at 2; both are refused after the loop.
      continue;
    }
    ++actions;
    if (key == "reply") {
      auto text = foundation::WriteJSONFragment(member.foundationObject());
      if (!text) return std::unexpected("reply cannot be written as JSON");
      step.kind = Script::Step::Kind::data;
      step.bytes = ToBytes(*text);
    } else if (key == "replyBase64") {
      const std::string* text = member.stringValue();
      auto bytes = text ? foundation::DecodeBase64(*text) : std::nullopt;
      if (!bytes) return std::unexpected("replyBase64 must be base64 text");
      step.kind = Script::Step::Kind::data;
      step.bytes = std::move(*bytes);
    } else if (key == "replyString") {
      const std::string* text = member.stringValue();
      if (text == nullptr) return std::unexpected("replyString must be a text");
      // respond() sends the text through c_str(), which ends at the first NUL, so "ab", NUL, "cd"
      // would arrive as just "ab".
      if (text->find('\0') != std::string::npos) {
        return std::unexpected("replyString cannot hold a NUL character");
      }
      step.kind = Script::Step::Kind::text;
      step.text = *text;
    } else if (key == "echo" || key == "noReply" || key == "close") {
      // An empty optional is unequal to true as well, so a member without a boolean value is
      // refused in the same way as false.
      if (member.boolValue() != std::optional<bool>(true)) {
        return std::unexpected(key + " must be true");
      }
      // The kind stays data and the bytes stay empty for now; next() fills them in from the
      // request.
      if (key == "echo") step.echo = true;
      if (key == "noReply") step.kind = Script::Step::Kind::none;
      if (key == "close") step.kind = Script::Step::Kind::close;
    } else {
      return std::unexpected("unknown step member " + key);
    }
  }
  // Tested only after the loop, because the members can come in any order and a second action may
  // already have overwritten the first one's kind or bytes.
  if (actions != 1) {
    return std::unexpected(
        "a step needs exactly one of reply, replyBase64, replyString, echo, "
        "noReply and close");
  }
  return step;
}

}  // namespace

std::expected<Script, std::string> Script::Load(const std::string& path,
                                                dispatch::QueueRef queue) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  auto parsed = StrictJSON::parse(std::string_view(text.str()));
  if (!parsed) {
    return std::unexpected(path + ": " + parsed.error().description());
  }
  const StrictJSONObject* object = parsed->objectValue();
  if (object == nullptr) return std::unexpected(path + ": not a JSON object");
  Script script;
  script.queue_ = std::move(queue);
  for (const auto& [kind, list] : *object) {
    if (kind != "ping" && kind != "start" && kind != "poll" &&
        kind != "cancel") {
      return std::unexpected(path + ": unknown kind " + kind);
    }
    const StrictJSONValue::Array* steps = list.arrayValue();
    // An empty list has to be refused here: next() takes steps.size() - 1 as the last index, which
    // would wrap around for no steps.
    if (steps == nullptr || steps->empty()) {
      return std::unexpected(path + ": " + kind +
                             " needs a non-empty list of steps");
    }
    Steps& entry = script.kinds_[kind];
    for (const StrictJSONValue& value : *steps) {
      auto step = ParseStep(value);
      if (!step)
        return std::unexpected(path + ": " + kind + ": " + step.error());
      entry.steps.push_back(std::move(*step));
    }
  }
  return script;
}

Script::Step Script::next(const xpc::ObjectRef& request) {
  const char* kind = xpc::DictionaryGetString(request, "kind");
  // Load() accepts only the four known names as keys, so the empty text standing for a missing
  // kind never matches and gets the error reply. The map's std::less<> allows the lookup without
  // building a string.
  auto it = kinds_.find(std::string_view(kind ? kind : ""));
  if (it == kinds_.end()) {
    auto text = foundation::WriteJSON(
        Value::Object({{"type", "error"},
                       {"code", "INVALID_REQUEST"},
                       {"message", "the script has no steps for this kind"},
                       {"recoverable", false}}));
    // A default step is of kind data with no delay, so the error goes out at once.
    Step step;
    step.bytes = ToBytes(*text);
    return step;
  }
  Steps& entry = it->second;
  // With two steps, used values of 0, 1 and 2 pick the indexes 0, 1 and 1. The step is a copy, so
  // the echo bytes set below do not end up in the script and the next echo describes its own
  // request.
  Step step = entry.steps[std::min(entry.used, entry.steps.size() - 1)];
  ++entry.used;
  if (step.echo) {
    step.kind = Step::Kind::data;
    step.bytes = DescribeRequest(request);
  }
  return step;
}

// Passes on only the bytes. The delay is ignored, and a step of kind text, none or close gives
// empty data, because those are carried out in respond() alone.
Answer Script::answer(const xpc::ObjectRef& request) {
  return Answer::Data(next(request).bytes);
}

// Calls answered exactly once for every kind of step, also when nothing is sent or the connection
// is cancelled, and not before the delay is over.
void Script::respond(const xpc::ConnectionRef& connection,
                     const xpc::ObjectRef& request,
                     std::function<void()> answered) {
  // Picked before any delay, so steps are dealt out in the order requests arrive. Replies may
  // still overtake each other: a second step without delay is sent before a first one that waits.
  const Step step = next(request);
  // Everything is captured by value, so the connection and request stay referenced until a delayed
  // step has run. The script itself is not captured and is not needed by then.
  auto send = [connection, request, step, answered = std::move(answered)] {
    switch (step.kind) {
      case Step::Kind::none:
        break;
      case Step::Kind::close:
        xpc::ConnectionCancel(connection);
        break;
      case Step::Kind::data:
        SendReply(connection, request, Answer::Data(step.bytes));
        break;
      case Step::Kind::text: {
        xpc::ObjectRef reply = xpc::DictionaryCreateReply(request);
        xpc::DictionarySetString(reply, "reply", step.text.c_str());
        xpc::ConnectionSendMessage(connection, reply);
        break;
      }
    }
    answered();
  };
  // Without a delay the reply is sent, and answered called, before respond() returns.
  if (step.delay.count() == 0) {
    send();
    return;
  }
  dispatch::AsyncAfter(std::chrono::steady_clock::now() + step.delay, queue_,
                       std::make_shared<dispatch::WorkItem>(std::move(send)));
}

foundation::Bytes DescribeRequest(const xpc::ObjectRef& request) {
  foundation::Dictionary description;
  xpc::DictionaryApply(request, [&](const std::string& key,
                                    const xpc::ObjectRef& value) {
    switch (xpc::GetType(value)) {
      case xpc::Type::string:
        description[key] =
            Value::Object({{"type", "string"}, {"value", value->text}});
        break;
      case xpc::Type::data:
        description[key] =
            Value::Object({{"type", "data"},
                           {"value", foundation::EncodeBase64(value->bytes)}});
        break;
      case xpc::Type::int64:
        description[key] =
            Value::Object({{"type", "int64"}, {"value", value->integer}});
        break;
      // Other types are listed by key with no value, so the reply still shows that the key was
      // there.
      default:
        description[key] = Value::Object({{"type", "other"}});
        break;
    }
    // Returning true goes on to the next key; false would end the walk early.
    return true;
  });
  auto text = foundation::WriteJSON(Value(std::move(description)));
  // Texts that are not UTF-8 cannot be written; say so rather than nothing.
  if (!text) text = R"({"error":"request is not writable as JSON"})";
  return ToBytes(*text);
}

}  // namespace quendle::agent
