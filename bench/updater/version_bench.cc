// The cost of the version rule per job: a check or update job writes two
// Debian versions as release versions and compares a handful in Debian's
// order. Measured over the forms of the release-version table; with
// versions on standard input (one a line, e.g. from a Packages file),
// first reports how many of them the rule writes and reads back.
//
//   version_bench [--forms-from-stdin] [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "debian_version.h"
#include "release_version.h"

namespace {

using namespace quendle::agent;

const std::vector<std::string> kForms = {
    "1.2.6-5",
    "1.2.6-5+deb12u1",
    "1:1.4.1-1",
    "1.0~rc1-1",
    "2.0-1~bpo12+1",
    "2.36+dfsg-1",
    "1:9.2p1-2+deb12u2",
    "115.6.0esr-1~deb12u1",
    "1.2.3.4.5-1",
    "0.13.1+~0.12.1-1",
    "2-1",
    "0.1.0",
};

void BM_ToReleaseVersion(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto release = ToReleaseVersion(kForms[i++ % kForms.size()]);
    benchmark::DoNotOptimize(release);
  }
}
BENCHMARK(BM_ToReleaseVersion);

void BM_CompareDebianVersions(benchmark::State& state) {
  std::vector<DebianVersion> parsed;
  for (const std::string& form : kForms) {
    parsed.push_back(*ParseDebianVersion(form));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const int order = CompareDebianVersions(parsed[i % parsed.size()],
                                            parsed[(i + 1) % parsed.size()]);
    benchmark::DoNotOptimize(order);
    ++i;
  }
}
BENCHMARK(BM_CompareDebianVersions);

// How many of the versions read from standard input have a release
// version, the reasons of those that have none, and any two that dpkg
// tells apart but that share one.
void Coverage() {
  std::size_t total = 0, written = 0, shared = 0;
  std::map<std::string, std::size_t> reasons;
  std::map<std::string, std::string> seen;  // release -> Debian
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    ++total;
    auto release = ToReleaseVersion(line);
    if (!release) {
      ++reasons[std::string(release.error())];
      continue;
    }
    ++written;
    auto [it, added] = seen.emplace(release->string(), line);
    if (!added && CompareDebianVersions(*ParseDebianVersion(it->second),
                                        *ParseDebianVersion(line)) != 0) {
      ++shared;
      std::printf("  %s and %s share %s\n", it->second.c_str(), line.c_str(),
                  it->first.c_str());
    }
  }
  std::printf("%zu of %zu versions have a release version; %zu share one\n",
              written, total, shared);
  for (const auto& [reason, count] : reasons) {
    std::printf("  %zu: %s\n", count, reason.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--forms-from-stdin") == 0) {
    Coverage();
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
