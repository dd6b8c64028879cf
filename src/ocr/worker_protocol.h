// What the native host and its recognition worker (tools/quendle-ocr-worker)
// say to each other, one frame at a time (platform/sandbox/frame_channel.h):
//
//   worker, once started:  'R'                      ready: locked down
//                          'U' reason               recognition unavailable
//   host, per image:       budget (8 bytes, ns, little-endian) data URL
//   worker, per image:     count (4 bytes) then per row: text length (4),
//                          text, confidence (4, IEEE single), left, top,
//                          right, bottom (8 each, two's complement)
//
// All integers are little-endian. The host trusts nothing it reads: a reply
// is taken apart strictly and every row rebuilt from checked values (UTF-8
// text, a confidence from 0 to 1, a box inside the largest accepted image,
// at most PrintedImageLimits::maxRows rows), and anything else is the
// worker answering wrong. No rows means "none", for whatever reason: the
// host gives the same empty list for every failure.
//
// Pure functions; any thread.
#ifndef QUENDLE_OCR_WORKER_PROTOCOL_H_
#define QUENDLE_OCR_WORKER_PROTOCOL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ocr/data_url_admission.h"
#include "platform/foundation/value.h"

namespace quendle::ocr {

// The largest frames each side accepts: a request holds a data URL of at
// most kMaxDataURLBytes; a reply of more than this could never go to the
// browser (1 MiB a message) anyway.
inline constexpr std::size_t kMaxWorkerRequestBytes = 8 + kMaxDataURLBytes;
inline constexpr std::size_t kMaxWorkerReplyBytes = 4 << 20;
inline constexpr std::size_t kMaxWorkerHelloBytes = 1024;
// A line of text, in UTF-8 bytes: far more than the widest image can hold.
inline constexpr std::size_t kMaxRowTextBytes = 32 * 1024;

// What a worker holds itself to once it is locked down, and the host
// counts on. Its address space may grow by this much over its size with the
// engines loaded (which they are after lock-down, in the heaps their threads
// took before): for the largest accepted image, the data URL and its
// bytes, the colour and grey decodes, every decoder's own tables, and the
// engines' copies of the strips they read. The largest pages of the
// benchmark, 12 MP in each format, take up to 215 MB of it on four threads
// in a fresh worker, 140 MB more than the heaps hold when they begin. The
// heaps of a warm worker keep some of what earlier images took: the host
// replaces a worker that has kept a quarter of the growth, leaving less than
// three quarters of it under its limit.
inline constexpr std::uint64_t kWorkerBytesPerPixel = 24;
inline constexpr std::uint64_t kWorkerAddressSpaceGrowth =
    12'000'000 * kWorkerBytesPerPixel;
// CPU time over the worker's whole life. One image takes at most its budget
// on each of the worker's threads; the host starts a fresh worker before an
// image could take one that is nearly spent.
inline constexpr std::uint64_t kWorkerCpuSeconds = 600;

struct WorkerRequest {
  std::chrono::nanoseconds budget{0};  // left of the time budget
  std::string_view dataUrl;
};

std::string EncodeWorkerHello(std::optional<std::string_view> unavailable);
// nullopt for a frame that is no hello; otherwise whether the worker is
// ready, and if not the reason (cut and made valid UTF-8 for a log).
struct WorkerHello {
  bool ready = false;
  std::string reason;
};
std::optional<WorkerHello> DecodeWorkerHello(std::string_view frame);

std::string EncodeWorkerRequest(std::chrono::nanoseconds budget,
                                std::string_view dataUrl);
// The data URL is a view into `frame`.
std::optional<WorkerRequest> DecodeWorkerRequest(std::string_view frame);

// Rows as the reader makes them: {"t": text, "c": confidence, "b": [left,
// top, right, bottom]}; a row of any other shape is left out.
std::string EncodeWorkerReply(const foundation::Array& rows);
// The rows, rebuilt; nullopt when the frame breaks any rule above.
std::optional<foundation::Array> DecodeWorkerReply(std::string_view frame);

}  // namespace quendle::ocr

#endif  // QUENDLE_OCR_WORKER_PROTOCOL_H_
