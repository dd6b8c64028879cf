#include "platform/host/native_messaging_host.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/json_writer.h"
#include "platform/host/extension_keys.h"
#include "platform/host/native_message_decoder.h"
#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"

namespace quendle::host {
namespace {

// What every request of one stream shares: the writer, the options and the
// requests in flight, in frame order, with the replies that wait for the
// ones before them.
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

  // Before the next frame: waits until a request may be added.
  void waitForRequestRoom() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    while (inFlight_ >=
           std::max<std::size_t>(options_.maxRequestsInFlight, 1)) {
      changed_.wait(mutex_);
    }
  }

  // Before a frame body of `length` bytes: waits until it fits the bytes
  // still free, or nothing else is held. (Its message may take a little
  // more once decoded; the decoder bounds by how much.)
  void waitForByteRoom(std::size_t length) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    while (bytesHeld_ != 0 && bytesHeld_ + length > options_.maxBytesInFlight) {
      changed_.wait(mutex_);
    }
  }

  // A request whose message takes `bytes`; its place in the reply order.
  std::uint64_t started(std::size_t bytes) LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    ++inFlight_;
    bytesHeld_ += bytes;
    due_.emplace_back().messageBytes = bytes;
    return firstDue_ + due_.size() - 1;
  }

  void answer(std::uint64_t place, const std::vector<ExtensionItem>* items)
      LOCKS_EXCLUDED(mutex_) {
    std::optional<std::string> text;
    if (items != nullptr) text = ItemsText(*items);
    if (!text) {
      diagnose(items == nullptr ? "a request was dropped unanswered"
                                : "a reply could not be sent as it is");
      text = unsendableText_;
    }
    mutex_.lock();
    Due& due = due_[place - firstDue_];
    bytesHeld_ -= due.messageBytes;
    bytesHeld_ += text->size();
    due.messageBytes = 0;
    due.text = std::move(*text);
    due.ready = true;
    changed_.notifyAll();
    // One thread writes at a time, in order; the others leave their reply
    // for it and return.
    if (!writing_) {
      writing_ = true;
      while (!due_.empty() && due_.front().ready) {
        std::string reply = std::move(due_.front().text);
        due_.pop_front();
        ++firstDue_;
        mutex_.unlock();
        if (auto written = writer_.write(reply); !written) {
          writeFailed_ = true;
        }
        mutex_.lock();
        bytesHeld_ -= reply.size();
        --inFlight_;
        changed_.notifyAll();
      }
      writing_ = false;
    }
    mutex_.unlock();
  }

  void waitUntilIdle() LOCKS_EXCLUDED(mutex_) {
    port::MutexLock lock(mutex_);
    while (inFlight_ != 0) changed_.wait(mutex_);
  }

  std::size_t maxMessageBytes() const { return options_.maxMessageBytes; }
  bool writeFailed() const { return writeFailed_; }

 private:
  // A request not yet answered on the output.
  struct Due {
    std::size_t messageBytes = 0;  // until it is completed
    bool ready = false;
    std::string text;  // once it is completed
  };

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
  port::Mutex mutex_;
  port::CondVar changed_;
  std::deque<Due> due_ GUARDED_BY(mutex_);  // in frame order
  // The place of due_.front().
  std::uint64_t firstDue_ GUARDED_BY(mutex_) = 0;
  // due_ and the replies being written.
  std::size_t inFlight_ GUARDED_BY(mutex_) = 0;
  // Messages not completed, replies not written.
  std::size_t bytesHeld_ GUARDED_BY(mutex_) = 0;
  bool writing_ GUARDED_BY(mutex_) = false;
};

// The answer of one request. Lives in the request's completion sink, so it
// also notices a request that is dropped without being completed.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<Stream> stream, std::size_t messageBytes)
      : stream_(std::move(stream)), place_(stream_->started(messageBytes)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!answered_.exchange(true)) stream_->answer(place_, nullptr);
  }

  void complete(const std::vector<ExtensionItem>& items) {
    if (answered_.exchange(true)) {
      stream_->diagnose("a request was completed again; extra reply dropped");
      return;
    }
    stream_->answer(place_, &items);
  }

 private:
  std::shared_ptr<Stream> stream_;
  const std::uint64_t place_;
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
    case NativeMessageError::kTooLarge:
      return "too large once decoded";
  }
  return "not JSON";
}

}  // namespace

int ServeNativeMessages(ByteSource& input, ByteSink& output,
                        const BeginRequest& beginRequest,
                        NativeHostOptions options) {
  const std::function<void()> inputEnded = options.inputEnded;
  auto stream = std::make_shared<Stream>(output, std::move(options));
  FrameReader reader(input, stream->maxMessageBytes());
  int status = 0;
  for (std::uint64_t index = 1;; ++index) {
    stream->waitForRequestRoom();
    Frame frame = reader.next(
        [&stream](std::size_t length) { stream->waitForByteRoom(length); });
    std::optional<foundation::Value> message;
    std::size_t footprint = 0;
    switch (frame.kind) {
      case Frame::Kind::message: {
        auto decoded = DecodeNativeMessageInPlace(frame.body, &footprint);
        // The message holds its own copy of the text; the frame's is let go
        // before the request begins.
        std::string().swap(frame.body);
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
    auto pending = std::make_shared<PendingReply>(stream, footprint);
    auto context = ExtensionContext::forMessage(
        std::move(message), std::nullopt,
        [pending](std::vector<ExtensionItem> items) {
          pending->complete(items);
        });
    pending.reset();
    beginRequest(context);
  }
  if (inputEnded) inputEnded();
  stream->waitUntilIdle();
  if (stream->writeFailed()) status = 1;
  return status;
}

}  // namespace quendle::host
