// The cost of the bridge's checks beside the bare strict parse of the same
// bytes: request validation of a typical poll, and the finishing (parse,
// envelope, 64 sanitized frames) of an agent batch reply of about 256 KB.
// The batch comes twice: with accented messages, so that the Unicode
// layer's grapheme segmentation runs, and in plain ASCII, which it skips.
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

const std::string kPollRequest =
    "{\"type\":\"poll\",\"job\":\"5f0c2a9e4b7d81c36e09f1a2b3c4d5e6\","
    "\"cursor\":17}";

// 64 frames: progress frames with a mirror name, and error frames whose
// message of about 3800 bytes is cut to 500 characters; padded with
// whitespace to 262144 bytes, the largest reply the handler accepts.
std::string MakeBatchReply(bool accented) {
  const std::string word = accented ? "t\xC3\xA9l\xC3\xA9"
                                      "chargement "
                                    : "telechargement ";
  std::string message;
  while (message.size() < 3800) message += word;
  std::string text =
      "{\"type\":\"batch\",\"cursor\":4096,\"finished\":false,\"messages\":[";
  for (int i = 0; i < 64; ++i) {
    if (i > 0) text += ',';
    if (i % 2 == 0) {
      text +=
          "{\"type\":\"progress\",\"stage\":\"downloading\",\"mirror\":"
          "\"\\tcdn-" +
          std::to_string(i) +
          ".example.net\\n\","
          "\"percent\":" +
          std::to_string(i) +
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
}

void BM_StrictParsePoll(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::StrictJSON::parse(Span(kPollRequest)));
  }
  state.SetBytesProcessed(state.iterations() * kPollRequest.size());
}
BENCHMARK(BM_StrictParsePoll);

void BM_WireRequestParsePoll(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::WireRequest::parse(Span(kPollRequest)));
  }
  state.SetBytesProcessed(state.iterations() * kPollRequest.size());
}
BENCHMARK(BM_WireRequestParsePoll);

void BM_StrictParseBatchReply(benchmark::State& state) {
  const std::string reply = MakeBatchReply(state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quendle::StrictJSON::parse(Span(reply)));
  }
  state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_StrictParseBatchReply)->ArgName("accented")->Arg(1)->Arg(0);

void BM_FinishBatchReply(benchmark::State& state) {
  const std::string reply = MakeBatchReply(state.range(0) != 0);
  const quendle::BridgeClientResult result =
      quendle::foundation::Bytes(reply.begin(), reply.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quendle::SafariBridgeMessageHandler::finishReply(result, "batch"));
  }
  state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_FinishBatchReply)->ArgName("accented")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
