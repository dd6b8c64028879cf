// The cost of the bridge's checks beside the bare strict parse of the same
// bytes: request validation of a typical poll, and the finishing (parse,
// envelope, 64 sanitized frames) of an agent batch reply of about 256 KB.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "extension/safari_bridge_message_handler.h"
#include "json/strict_json.h"
#include "wire/wire_request.h"

namespace {

std::span<const std::uint8_t> Span(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string& PollRequest() {
  static const std::string request =
      "{\"type\":\"poll\",\"job\":\"5f0c2a9e4b7d81c36e09f1a2b3c4d5e6\","
      "\"cursor\":17}";
  return request;
}

// 64 frames, half progress with a mirror name and half error frames whose
// long message (partly accented, so the Unicode paths run) is cut to 500
// characters, padded with whitespace to just under the 262144-byte limit.
const std::string& BatchReply() {
  static const std::string reply = [] {
    std::string text =
        "{\"type\":\"batch\",\"cursor\":4096,\"finished\":false,"
        "\"messages\":[";
    std::string message;
    while (message.size() < 3800)
      message +=
          "t\xC3\xA9l\xC3\xA9"
          "chargement ";
    for (int i = 0; i < 64; ++i) {
      if (i > 0) text += ',';
      if (i % 2 == 0) {
        text +=
            "{\"type\":\"progress\",\"stage\":\"downloading\","
            "\"mirror\":\"\\tcdn-" +
            std::to_string(i) +
            ".example.net\\n\",\"percent\":" + std::to_string(i) +
            ",\"receivedBytes\":" + std::to_string(i * 65536) +
            ",\"totalBytes\":4194304}";
      } else {
        text +=
            "{\"type\":\"error\",\"code\":\"UPDATER_UNAVAILABLE\","
            "\"message\":\"  " +
            message + "\",\"recoverable\":true}";
      }
    }
    text += "]";
    text.append(262143 - text.size(), ' ');
    text += "}";
    return text;
  }();
  return reply;
}

void BM_StrictParsePoll(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::StrictJSON::parse(Span(PollRequest())));
  }
  state.SetBytesProcessed(state.iterations() * PollRequest().size());
}
BENCHMARK(BM_StrictParsePoll);

void BM_WireRequestParsePoll(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::WireRequest::parse(Span(PollRequest())));
  }
  state.SetBytesProcessed(state.iterations() * PollRequest().size());
}
BENCHMARK(BM_WireRequestParsePoll);

void BM_StrictParseBatchReply(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::StrictJSON::parse(Span(BatchReply())));
  }
  state.SetBytesProcessed(state.iterations() * BatchReply().size());
}
BENCHMARK(BM_StrictParseBatchReply);

void BM_FinishBatchReply(benchmark::State& state) {
  const quendle::BridgeClientResult result =
      quendle::foundation::Bytes(BatchReply().begin(), BatchReply().end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quendle::SafariBridgeMessageHandler::finishReply(result, "batch"));
  }
  state.SetBytesProcessed(state.iterations() * BatchReply().size());
}
BENCHMARK(BM_FinishBatchReply);

}  // namespace

BENCHMARK_MAIN();
