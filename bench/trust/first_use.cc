// What a peer check costs a fresh process, step by step, as the native host
// pays it on the first message that goes to the agent. Each run is a new
// process (this program started again with --once); prints the median of
// each step in microseconds.
//
//   first_use [RUNS] [PROGRAM]   (default 31 runs of the reference agent)
//
// The program links libcrypto, so the library is already mapped when the
// first step starts; its loading is in the whole-process figures of
// bench/host/pairs.sh.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/security/code_file.h"
#include "platform/security/signature_reader.h"
#include "platform/security/trust_anchor.h"

namespace {

using quendle::security::Signature;
using quendle::security::TrustAnchor;

constexpr std::array<const char*, 5> kSteps = {
    "SHA-256 of a profile token (first hash)",
    "built-in trust anchor (first use of OpenSSL)",
    "reading and hashing the agent's file",
    "decoding its signature (CMS, certificates)",
    "verifying signer and chain (first verification)",
};

double Now() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Once(const char* program) {
  std::array<double, kSteps.size()> cost{};
  double start = Now();
  auto lap = [&](std::size_t step) {
    const double now = Now();
    cost[step] = now - start;
    start = now;
  };
  const std::string profile = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  volatile auto digest = quendle::crypto::Sha256(profile)[0];
  (void)digest;
  lap(0);
  const TrustAnchor* anchor = TrustAnchor::BuiltIn();
  lap(1);
  const int fd = ::open(program, O_RDONLY | O_CLOEXEC);
  auto file = quendle::security::ReadCodeFile(fd);
  ::close(fd);
  lap(2);
  if (!anchor || !file || !file->signature) return 1;
  auto signature = Signature::ReadBlob(*file->signature);
  lap(3);
  if (!signature || !signature->verifySigner(anchor)) return 1;
  lap(4);
  for (double c : cost) std::printf("%.1f ", c);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--once") return Once(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 31;
  const std::string program = argc > 2 ? argv[2] : QUENDLE_AGENT_PATH;
  std::vector<std::vector<double>> costs(kSteps.size());
  for (int run = 0; run < runs; ++run) {
    const std::string command =
        "'" + std::string(argv[0]) + "' --once '" + program + "'";
    FILE* child = ::popen(command.c_str(), "r");
    std::array<double, kSteps.size()> cost{};
    bool read = child != nullptr;
    for (double& c : cost) read = read && std::fscanf(child, "%lf", &c) == 1;
    if (child != nullptr && ::pclose(child) != 0) read = false;
    if (!read) {
      std::fprintf(stderr, "first_use: a run failed\n");
      return 1;
    }
    for (std::size_t i = 0; i < cost.size(); ++i) costs[i].push_back(cost[i]);
  }
  double total = 0;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    std::sort(costs[i].begin(), costs[i].end());
    const double median = costs[i][costs[i].size() / 2];
    total += median;
    std::printf("%-50s %8.0f us\n", kSteps[i], median);
  }
  std::printf("%-50s %8.0f us (medians of %d fresh processes)\n", "sum", total,
              runs);
  return 0;
}
