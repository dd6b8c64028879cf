// Any byte stream on a native-messaging host's input gets exactly one reply
// per whole frame, whatever the frames hold and however the requests are
// completed, and the output is nothing but whole frames of JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/extension_keys.h"
#include "platform/host/native_message_decoder.h"
#include "platform/host/native_messaging_host.h"

namespace {

using quendle::foundation::Value;
namespace host = quendle::host;

constexpr std::size_t kMaxMessageBytes = 256;

class MemorySource : public host::ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer,
                                               std::size_t size) override {
    // Short reads, as a pipe gives them.
    std::size_t n = size < 7 ? size : 7;
    if (n > size_ - offset_) n = size_ - offset_;
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// Whole frames in the input: messages and skipped oversized ones.
std::size_t WholeFrames(const std::uint8_t* data, std::size_t size) {
  std::size_t frames = 0;
  for (std::size_t at = 0; size - at >= 4;) {
    std::uint32_t length;
    std::memcpy(&length, data + at, 4);
    at += 4;
    if (size - at < length) break;
    at += length;
    ++frames;
  }
  return frames;
}

void Complete(const host::ExtensionContextRef& context, Value reply) {
  std::vector<host::ExtensionItem> items(1);
  items[0].userInfo.emplace();
  items[0].userInfo->emplace(std::string(host::SFExtensionMessageKey),
                             std::move(reply));
  context->completeRequestReturningItems(std::move(items), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  MemorySource source(data, size);
  host::StringSink sink;
  host::NativeHostOptions options;
  options.maxMessageBytes = kMaxMessageBytes;
  options.unsendableReply = Value::Object({{"type", "error"}});
  options.diagnostic = [](std::string_view) {};
  std::size_t requests = 0;
  host::ServeNativeMessages(
      source, sink,
      [&requests](const host::ExtensionContextRef& context) {
        const auto& item =
            std::get<host::ExtensionItem>(context->inputItems().at(0));
        auto it = item.userInfo->find(host::SFExtensionMessageKey);
        Value message = it == item.userInfo->end() ? Value() : it->second;
        // Echo the message; every third request is completed twice, every
        // fifth dropped.
        ++requests;
        if (requests % 5 == 0) return;
        Complete(context, message);
        if (requests % 3 == 0) Complete(context, Value("again"));
      },
      options);

  std::size_t replies = 0;
  std::string_view out = sink.bytes;
  while (!out.empty()) {
    if (out.size() < 4) std::abort();
    std::uint32_t length;
    std::memcpy(&length, out.data(), 4);
    out.remove_prefix(4);
    if (out.size() < length) std::abort();
    if (!host::DecodeNativeMessage(out.substr(0, length))) std::abort();
    out.remove_prefix(length);
    ++replies;
  }
  if (replies != WholeFrames(data, size) || replies != requests) std::abort();
  return 0;
}
