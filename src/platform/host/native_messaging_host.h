// Serves extension requests over native messaging, as Chromium and Firefox
// start a host: every frame on the input becomes one extension request, and
// the reply item of each request goes back as one frame. Replies go out in
// the order of their frames, since a script reading one port can pair a
// reply with its message only by order: a request that waits holds back the
// replies of later ones.
//
// A frame that is not JSON, or is longer than the host accepts, becomes a
// request without a message, so it is still answered exactly once. A reply
// that cannot be sent as it is (not JSON, no reply item, over the browsers'
// 1 MiB limit) is replaced by `unsendableReply`, and so is the reply of a
// request that is dropped without being completed. A request completed twice
// is answered once.
//
// Requests are in flight from their frame until their reply is written. The
// host reads no further frame while `maxRequestsInFlight` are, and no further
// frame body that would not fit `maxBytesInFlight` beside the decoded
// messages of the requests not yet completed and the replies not yet written
// (unless nothing else is held), so that what the browser sends waits in its
// pipe instead of in memory or descriptors.
//
// ServeNativeMessages() runs the reading loop on the calling thread, which is
// the thread on which `beginRequest` is called. At the end of the input it
// calls `inputEnded`, waits until every request has been answered, then
// returns. Requests may be
// completed from any thread; a reply is written by the thread that completes
// it or, when earlier replies are still due, by the thread that completes
// the last of those.
#ifndef QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_HOST_H_
#define QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_HOST_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/host/byte_stream.h"
#include "platform/host/extension_context.h"
#include "platform/host/native_messaging_frames.h"

namespace quendle::host {

// Each bridge request in flight holds a socket to the agent and, while the
// agent is checked, a descriptor or two more (its process and its file): 64
// take about a tenth of the usual limit of 1,024, leaving the rest to the
// process, and still keep many round trips to the agent overlapping.
inline constexpr std::size_t kMaxRequestsInFlight = 64;
// One message of the largest size a browser sends.
inline constexpr std::size_t kMaxBytesInFlight = kMaxMessageBytes;

struct NativeHostOptions {
  std::size_t maxMessageBytes = kMaxMessageBytes;
  std::size_t maxReplyBytes = kMaxReplyBytes;
  std::size_t maxRequestsInFlight = kMaxRequestsInFlight;
  std::size_t maxBytesInFlight = kMaxBytesInFlight;
  foundation::Value unsendableReply;
  // One line about input that could not be served; standard error if empty.
  std::function<void(std::string_view)> diagnostic;
  // Called once the input has ended (or failed), before the wait for the
  // requests still in flight: work that only the browser wanted can stop.
  std::function<void()> inputEnded;
};

using BeginRequest = std::function<void(const ExtensionContextRef&)>;

// 0 when the input has ended (cleanly or inside a frame) and every request
// has been answered; 1 if reading or writing failed.
int ServeNativeMessages(ByteSource& input, ByteSink& output,
                        const BeginRequest& beginRequest,
                        NativeHostOptions options);

}  // namespace quendle::host

#endif  // QUENDLE_PLATFORM_HOST_NATIVE_MESSAGING_HOST_H_
