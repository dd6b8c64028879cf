// Whole-process timing of two commands started in turn, A B A B ..., each
// with the same file on standard input and its output thrown away. Prints
// the median wall time of each and the median of the pairwise ratios A/B:
// pairing keeps the ratio meaningful while the machine's speed drifts.
//
//   process_pairs RUNS INPUT PROGRAM_A [ARG...] -- PROGRAM_B [ARG...]
//
// Exits 1 when a command cannot be started or does not exit 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Seconds from the start of `argv` to its exit; negative on failure.
double Run(const std::vector<char*>& argv, const char* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int error =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> a, b;
  int i = 3;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) a.push_back(argv[i]);
  for (++i; i < argc; ++i) b.push_back(argv[i]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (runs <= 0 || a.empty() || b.empty()) {
    std::fprintf(stderr,
                 "usage: process_pairs RUNS INPUT PROGRAM_A [ARG...] -- "
                 "PROGRAM_B [ARG...]\n");
    return 2;
  }
  a.push_back(nullptr);
  b.push_back(nullptr);
  const char* input = argv[2];
  std::vector<double> times_a, times_b, ratios;
  for (int run = -runs / 10; run < runs; ++run) {  // a tenth for warming up
    const double ta = Run(a, input);
    const double tb = Run(b, input);
    if (ta < 0 || tb < 0) {
      std::fprintf(stderr, "process_pairs: %s failed\n", ta < 0 ? a[0] : b[0]);
      return 1;
    }
    if (run < 0) continue;
    times_a.push_back(ta);
    times_b.push_back(tb);
    ratios.push_back(ta / tb);
  }
  std::printf("A %.3f ms, B %.3f ms (medians of %d), A/B %.2f\n",
              Median(times_a) * 1e3, Median(times_b) * 1e3, runs,
              Median(ratios));
  return 0;
}
