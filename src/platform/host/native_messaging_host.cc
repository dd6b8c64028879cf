#include "platform/host/native_messaging_host.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/json_writer.h"
#include "platform/host/extension_keys.h"
#include "platform/host/native_message_decoder.h"

namespace quendle::host {
namespace {

// What every request of one stream shares: the writer, the options and the
// count of requests not yet answered.
class Stream {
 public:
  Stream(ByteSink& output, NativeHostOptions options)
      : writer_(output), options_(std::move(options)) {
    std::optional<std::string> text =
        ReplyText(options_.unsendableReply, options_.maxReplyBytes);
    unsendableText_ = text ? std::move(*text) : std::string("null");
  }

  void diagnose(std::string_view line) {
    if (options_.diagnostic) {
      options_.diagnostic(line);
    } else {
      std::fprintf(stderr, "quendle-native-host: %.*s\n",
                   static_cast<int>(line.size()), line.data());
    }
  }

  void started() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++inFlight_;
  }

  void answer(const std::vector<ExtensionItem>* items) {
    std::optional<std::string> text;
    if (items != nullptr) text = ItemsText(*items);
    if (!text) {
      diagnose(items == nullptr ? "a request was dropped unanswered"
                                : "a reply could not be sent as it is");
      text = unsendableText_;
    }
    if (auto written = writer_.write(*text); !written) {
      writeFailed_ = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    if (inFlight_ == 0) idle_.notify_all();
  }

  void waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
  }

  std::size_t maxMessageBytes() const { return options_.maxMessageBytes; }
  bool writeFailed() const { return writeFailed_; }

 private:
  static std::optional<std::string> ReplyText(const foundation::Value& reply,
                                              std::size_t limit) {
    auto text = foundation::WriteJSONFragment(reply);
    if (!text || text->size() > limit) return std::nullopt;
    return std::move(*text);
  }

  std::optional<std::string> ItemsText(
      const std::vector<ExtensionItem>& items) {
    if (items.size() != 1 || !items.front().userInfo) return std::nullopt;
    const auto& userInfo = *items.front().userInfo;
    auto it = userInfo.find(SFExtensionMessageKey);
    if (it == userInfo.end()) return std::nullopt;
    return ReplyText(it->second, options_.maxReplyBytes);
  }

  FrameWriter writer_;
  const NativeHostOptions options_;
  std::string unsendableText_;
  std::atomic<bool> writeFailed_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t inFlight_ = 0;
};

// The answer of one request. Lives in the request's completion sink, so it
// also notices a request that is dropped without being completed.
class PendingReply {
 public:
  explicit PendingReply(std::shared_ptr<Stream> stream)
      : stream_(std::move(stream)) {
    stream_->started();
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_.exchange(true)) stream_->answer(nullptr);
  }

  void complete(const std::vector<ExtensionItem>& items) {
    if (answered_.exchange(true)) {
      stream_->diagnose("a request was completed again; extra reply dropped");
      return;
    }
    stream_->answer(&items);
  }

 private:
  std::shared_ptr<Stream> stream_;
  std::atomic<bool> answered_{false};
};

std::string_view Reason(NativeMessageError error) {
  switch (error) {
    case NativeMessageError::kNotJSON:
      return "not JSON";
    case NativeMessageError::kInvalidUTF8:
      return "not valid UTF-8";
    case NativeMessageError::kTooDeep:
      return "nested too deeply";
  }
  return "not JSON";
}

}  // namespace

int ServeNativeMessages(ByteSource& input, ByteSink& output,
                        const BeginRequest& beginRequest,
                        NativeHostOptions options) {
  auto stream = std::make_shared<Stream>(output, std::move(options));
  FrameReader reader(input, stream->maxMessageBytes());
  int status = 0;
  for (std::uint64_t index = 1;; ++index) {
    Frame frame = reader.next();
    std::optional<foundation::Value> message;
    switch (frame.kind) {
      case Frame::Kind::message: {
        auto decoded = DecodeNativeMessage(frame.body);
        if (decoded) {
          message = std::move(*decoded);
        } else {
          stream->diagnose("message " + std::to_string(index) + " is " +
                           std::string(Reason(decoded.error())));
        }
        break;
      }
      case Frame::Kind::tooLarge:
        stream->diagnose("message " + std::to_string(index) + " of " +
                         std::to_string(frame.declaredLength) +
                         " bytes is over the limit; skipped");
        break;
      case Frame::Kind::endOfInput:
        break;
      case Frame::Kind::truncated:
        stream->diagnose("the input ended inside message " +
                         std::to_string(index));
        break;
      case Frame::Kind::readError:
        stream->diagnose("cannot read the input: " + frame.error);
        status = 1;
        break;
    }
    if (frame.kind != Frame::Kind::message &&
        frame.kind != Frame::Kind::tooLarge) {
      break;
    }
    auto pending = std::make_shared<PendingReply>(stream);
    auto context = ExtensionContext::forMessage(
        std::move(message), std::nullopt,
        [pending](std::vector<ExtensionItem> items) {
          pending->complete(items);
        });
    pending.reset();
    beginRequest(context);
  }
  stream->waitUntilIdle();
  if (stream->writeFailed()) status = 1;
  return status;
}

}  // namespace quendle::host
