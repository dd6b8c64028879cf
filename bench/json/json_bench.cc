// Strict parsing (UTF-8 check, duplicate-key test and all) beside the DOM
// parsers of RapidJSON and simdjson, each parsing the same bytes. After the
// runs the binary prints each peer's throughput relative to ours.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench/json/bench_documents.h"
#include "json/strict_json.h"

namespace quendle::bench {
namespace {

struct Input {
  const char* name;
  std::string (*make)();
};

const Input kInputs[] = {
    {"request16k", BridgeRequestDocument},
    {"reply256k", AgentReplyDocument},
    {"deep31", DeepDocument},
};

const std::string& Document(const Input& input) {
  static std::map<std::string, std::string> documents;
  auto [it, inserted] = documents.try_emplace(input.name);
  if (inserted) it->second = input.make();
  return it->second;
}

void ParseStrict(benchmark::State& state, const Input* input) {
  const std::string& text = Document(*input);
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!StrictJSON::parse(bytes)) {
    state.SkipWithError("document is not strict JSON");
    return;
  }
  for (auto _ : state) {
    auto value = StrictJSON::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void ParseRapidJSON(benchmark::State& state, const Input* input) {
  const std::string& text = Document(*input);
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) {
      state.SkipWithError("RapidJSON refused the document");
      return;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void ParseSimdjson(benchmark::State& state, const Input* input) {
  const std::string& text = Document(*input);
  // simdjson reads past the end of its input; the padded copy is made once.
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto element = parser.parse(padded);
    if (element.error()) {
      state.SkipWithError("simdjson refused the document");
      return;
    }
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// Prints the usual console report and remembers each run's throughput.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the median stands for the benchmark.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (median || !medians_.contains(name)) rates_[name] = it->second.value;
      if (median) medians_.insert(name);
    }
  }

  void PrintRatios() const {
    std::printf("\n%-12s %12s %12s %12s %14s %14s\n", "input", "strict MB/s",
                "rapid MB/s", "simd MB/s", "strict/rapid", "simd/strict");
    for (const Input& input : kInputs) {
      const double strict = rate("strict", input);
      const double rapid = rate("rapidjson", input);
      const double simd = rate("simdjson", input);
      if (strict <= 0 || rapid <= 0 || simd <= 0) continue;
      std::printf("%-12s %12.0f %12.0f %12.0f %14.2f %14.2f\n", input.name,
                  strict / 1e6, rapid / 1e6, simd / 1e6, strict / rapid,
                  simd / strict);
    }
  }

 private:
  double rate(const char* parser, const Input& input) const {
    auto it = rates_.find(std::string("parse/") + input.name + "/" + parser);
    return it == rates_.end() ? 0 : it->second;
  }

  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace
}  // namespace quendle::bench

int main(int argc, char** argv) {
  using namespace quendle::bench;
  for (const Input& input : kInputs) {
    const std::string prefix = std::string("parse/") + input.name + "/";
    benchmark::RegisterBenchmark((prefix + "strict").c_str(), ParseStrict,
                                 &input);
    benchmark::RegisterBenchmark((prefix + "rapidjson").c_str(), ParseRapidJSON,
                                 &input);
    benchmark::RegisterBenchmark((prefix + "simdjson").c_str(), ParseSimdjson,
                                 &input);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
