// The host's side of recognition against real worker processes: the shipped
// quendle-ocr-worker, and a test-only build of it (probe_worker.cc) that
// tries, once locked down, what an exploited decoder would.
#include "ocr/confined_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ocr/printed_image.h"
#include "ocr/printed_image_limits.h"
#include "ocr/printed_image_reader.h"
#include "ocr/worker_protocol.h"
#include "platform/foundation/base64.h"
#include "tests/image/test_images.h"
#include "tests/ocr/review_images.h"

namespace quendle::ocr {
namespace {

using foundation::Array;
using foundation::Value;
using std::chrono::steady_clock;

// The reply's bound: the budget and the most it may run over, on two cores.
constexpr auto kBound = std::chrono::duration_cast<steady_clock::duration>(
    PrintedImageLimits::timeBudget + std::chrono::seconds(1));

std::string DataURL(const foundation::Bytes& bytes,
                    std::string_view prefix = "data:image/png;base64") {
  return std::string(prefix) + "," + foundation::EncodeBase64(bytes);
}

std::string ProcFile(int pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A field of /proc/PID/status, in kB.
long StatusKilobytes(int pid, const std::string& field) {
  const std::string status = ProcFile(pid, "status");
  const std::size_t at = status.find(field + ":");
  return at == std::string::npos
             ? -1
             : std::stol(status.substr(at + field.size() + 1));
}

ConfinedReaderOptions Options(std::string worker) {
  return {.workerPath = std::move(worker),
          .diagnostic = nullptr,
          .workerKeepsStandardError = true};
}

foundation::Bytes Page() {
  return testing::Convert(
      "-size 1000x700 xc:white -font DejaVu-Sans -pointsize 30 "
      "-annotate +60+150 'Printed text in the first band' "
      "-annotate +60+520 'And a second line below it'",
      "png");
}

TEST(ConfinedReaderTest, ReadsAsThisProcessWouldAndKeepsItsWorker) {
  const std::string url = DataURL(Page());
  ConfinedReader reader(Options(QUENDLE_OCR_WORKER_PATH));
  const Array rows = reader.read(url);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows, PrintedImage::read(url));  // texts, boxes, confidences
  const int worker = reader.workerPid();
  ASSERT_NE(worker, 0);
  EXPECT_EQ(reader.read(url), rows);
  EXPECT_EQ(reader.workerPid(), worker);  // warm, engines loaded once

  // Its confinement, as the kernel tells it.
  const std::string status = ProcFile(worker, "status");
  EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
  EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos);
  const std::string limits = ProcFile(worker, "limits");
  EXPECT_NE(limits.find("Max core file size        0                    0"),
            std::string::npos)
      << limits;
  EXPECT_NE(limits.find("Max cpu time              600                  600"),
            std::string::npos)
      << limits;
}

TEST(ConfinedReaderTest, RefusedURLsAndAClosedReaderStartNoWorker) {
  ConfinedReader reader(Options(QUENDLE_OCR_WORKER_PATH));
  EXPECT_EQ(reader.read("data:image/gif;base64,R0lGOD"), Array{});
  EXPECT_EQ(reader.workerPid(), 0);
  reader.close();
  EXPECT_EQ(reader.read(DataURL(Page())), Array{});
  EXPECT_EQ(reader.workerPid(), 0);
}

TEST(ConfinedReaderTest, AWorkerThatCannotStartIsToldOnce) {
  std::vector<std::string> told;
  ConfinedReaderOptions options = Options("/nonexistent/quendle-ocr-worker");
  options.diagnostic = [&](std::string_view line) { told.emplace_back(line); };
  ConfinedReader reader(std::move(options));
  EXPECT_EQ(reader.read(DataURL(Page())), Array{});
  EXPECT_EQ(reader.read(DataURL(Page())), Array{});
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("text recognition is unavailable"), std::string::npos);
}

// A worker that cannot read its models before it locks down says so, and
// ends: the host is not left waiting for engines that never come.
TEST(ConfinedReaderTest, AWorkerWithoutItsModelsSaysWhyAndEnds) {
  auto worker = sandbox::HelperProcess::Start(
      {.path = QUENDLE_PROBE_WORKER_PATH,
       .arguments = {"--models", "/nonexistent/tessdata"},
       .environment = {},
       .keepStandardError = true});
  ASSERT_TRUE(worker);
  const auto hello = worker->channel().receive(kMaxWorkerHelloBytes,
                                               steady_clock::now() + kBound);
  ASSERT_TRUE(hello);
  const auto said = DecodeWorkerHello(*hello);
  ASSERT_TRUE(said);
  EXPECT_FALSE(said->ready);
  EXPECT_EQ(said->reason,
            "cannot read the model /nonexistent/tessdata/fra.traineddata: No "
            "such file or directory");
  const auto status = worker->waitForExit(steady_clock::now() + kBound);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
}

// Every way a worker can fail gives no rows, within the bound, and the next
// image a fresh worker that reads it.
TEST(ConfinedReaderTest, AWorkerThatDiesHangsOrAnswersWrongIsReplaced) {
  ConfinedReader reader(Options(QUENDLE_PROBE_WORKER_PATH));
  const std::string page = "data:image/png;base64,read:" + DataURL(Page());
  ASSERT_EQ(reader.read(page).size(), 2u);
  for (const char* failure : {"die", "garbage", "hang", "exec"}) {
    SCOPED_TRACE(failure);
    const int before = reader.workerPid();
    const auto start = steady_clock::now();
    EXPECT_EQ(reader.read(std::string("data:image/png;base64,") + failure),
              Array{});
    const auto took = steady_clock::now() - start;
    EXPECT_LT(took, kBound);
    if (std::string_view(failure) == "hang") {
      EXPECT_GE(took, std::chrono::seconds(6));  // it had its whole budget
    }
    EXPECT_EQ(reader.read(page).size(), 2u);
    EXPECT_NE(reader.workerPid(), before);
  }
}

// A warm worker whose heaps kept much of what earlier images took might
// not fit a large image any more: the next image gets a fresh one.
TEST(ConfinedReaderTest, AWorkerThatKeptMuchMemoryIsReplaced) {
  ConfinedReader reader(Options(QUENDLE_PROBE_WORKER_PATH));
  const std::string keep = "data:image/png;base64,keep:";
  ASSERT_EQ(reader.read(keep + "8").size(), 1u);
  const int worker = reader.workerPid();
  ASSERT_EQ(reader.read(keep + std::to_string(kWorkerAddressSpaceGrowth >> 22))
                .size(),
            1u);
  EXPECT_EQ(reader.workerPid(), worker);  // a quarter of the growth, kept
  ASSERT_EQ(reader.read(keep + "8").size(), 1u);
  EXPECT_NE(reader.workerPid(), worker);
}

// What an exploited decoder would try, once the worker is locked down.
TEST(ConfinedReaderTest, TheLockedDownWorkerCannotOpenConnectOrExec) {
  const auto start_probe = [] {
    auto probe =
        sandbox::HelperProcess::Start({.path = QUENDLE_PROBE_WORKER_PATH,
                                       .arguments = {},
                                       .environment = {},
                                       .keepStandardError = true});
    EXPECT_TRUE(probe);
    auto hello = probe->channel().receive(kMaxWorkerHelloBytes);
    EXPECT_TRUE(hello && DecodeWorkerHello(*hello)->ready);
    return std::move(*probe);
  };
  const auto ask = [](sandbox::HelperProcess& probe,
                      const std::string& what) -> std::optional<std::string> {
    const std::string request = EncodeWorkerRequest(
        std::chrono::seconds(6), "data:image/png;base64," + what);
    if (!probe.channel().send(request)) return std::nullopt;
    auto reply = probe.channel().receive(kMaxWorkerReplyBytes,
                                         steady_clock::now() + kBound);
    if (!reply) return std::nullopt;
    auto rows = DecodeWorkerReply(*reply);
    if (!rows || rows->size() != 1) return std::nullopt;
    return *rows->front().find("t")->stringValue();
  };

  sandbox::HelperProcess probe = start_probe();
  // Files are out of reach, those it could read before included; so is a
  // descriptor of this process's that it was not given.
  for (const char* path :
       {"/etc/passwd", "/proc/self/status",
        "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata",
        QUENDLE_PROBE_WORKER_PATH}) {
    EXPECT_EQ(ask(probe, std::string("open:") + path),
              "open: Permission denied")
        << path;
  }
  EXPECT_EQ(ask(probe, "descriptors"), "descriptors: 0 1 2 3");
  EXPECT_EQ(ask(probe, "allocate:64"), "allocate: done");
  // Its size when it locked down plus its growth is all it may take.
  EXPECT_EQ(
      ask(probe,
          "allocate:" + std::to_string((kWorkerAddressSpaceGrowth >> 20) + 64)),
      "allocate: refused");

  // Any other call ends the worker on the spot.
  for (const char* call :
       {"socket", "connect", "exec", "fork", "ptrace", "signal"}) {
    SCOPED_TRACE(call);
    sandbox::HelperProcess attacker = start_probe();
    EXPECT_EQ(ask(attacker, call), std::nullopt);
    const auto status = attacker.waitForExit(steady_clock::now() + kBound);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGSYS);
  }
}

// The decoders' own cheap checks: text chunks are skipped unread, and a
// JPEG of more than a hundred scans is refused after its hundredth.
TEST(ReviewImagesTest, DecodersStopEarly) {
  const auto start = steady_clock::now();
  EXPECT_TRUE(DecodePrintedImage(DataURL(testing::TextFloodPng("zTXt"))));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
  const std::string_view jpeg = "data:image/jpeg;base64";
  EXPECT_TRUE(DecodePrintedImage(DataURL(testing::ManyScanJpeg(100), jpeg)));
  EXPECT_EQ(
      DecodePrintedImage(DataURL(testing::ManyScanJpeg(101), jpeg)).error(),
      PrintedImageRefusal::kDecodingFailed);
}

// The review's images: each is answered within the bound, and a worker
// that is still there afterwards stayed within its memory.
class ReviewImagesTest : public ::testing::TestWithParam<testing::ReviewImage> {
};

TEST_P(ReviewImagesTest, AreAnsweredWithinTheBound) {
  const foundation::Bytes image = GetParam().make();
  ASSERT_FALSE(image.empty());
  const std::string url =
      DataURL(image, "data:image/" + std::string(GetParam().type) + ";base64");
  ASSERT_LE(url.size(), kMaxDataURLBytes);
  ConfinedReader reader(Options(QUENDLE_OCR_WORKER_PATH));
  const auto start = steady_clock::now();
  (void)reader.read(url);
  const auto took = steady_clock::now() - start;
  EXPECT_LT(took, kBound);
  RecordProperty(
      "milliseconds",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  if (const int worker = reader.workerPid(); worker != 0) {
    const std::string limits = ProcFile(worker, "limits");
    const std::size_t at = limits.find("Max address space");
    ASSERT_NE(at, std::string::npos);
    const long limit_kb = std::stol(limits.substr(at + 17)) >> 10;
    const long peak_kb = StatusKilobytes(worker, "VmPeak");
    RecordProperty("peak_kb", static_cast<int>(peak_kb));
    RecordProperty("resident_peak_kb",
                   static_cast<int>(StatusKilobytes(worker, "VmHWM")));
    EXPECT_LE(peak_kb, limit_kb);
  }
}

INSTANTIATE_TEST_SUITE_P(Review, ReviewImagesTest,
                         ::testing::ValuesIn(testing::ReviewImages()),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quendle::ocr
