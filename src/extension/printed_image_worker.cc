#include "extension/printed_image_worker.h"

#include <utility>

#include "build_settings.h"
#include "ocr/confined_reader.h"

namespace quendle {
namespace {

class PrintedImageWorkerRecognizer : public TextRecognizer {
 public:
  PrintedImageWorkerRecognizer(std::string workerPath,
                               std::function<void(std::string_view)> diagnostic)
      : queue_(dispatch::CreateSerialQueue(
            std::string(build::kAppBundleIdentifier) + ".printed",
            dispatch::QualityOfService::userInitiated)),
        reader_({
            .workerPath = std::move(workerPath),
            .diagnostic = std::move(diagnostic),
            .workerKeepsStandardError = kSanitizedBuild,
        }) {}

  dispatch::QueueRef queue() override { return queue_; }
  foundation::Array read(std::string_view dataUrl) override {
    return reader_.read(dataUrl);
  }
  void close() override { reader_.close(); }

 private:
  // A sanitizer's report from the worker goes where the host's go.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr bool kSanitizedBuild = true;
#else
  static constexpr bool kSanitizedBuild = false;
#endif

  const dispatch::QueueRef queue_;
  ocr::ConfinedReader reader_;
};

}  // namespace

std::shared_ptr<TextRecognizer> MakePrintedImageWorkerRecognizer(
    std::string workerPath, std::function<void(std::string_view)> diagnostic) {
  return std::make_shared<PrintedImageWorkerRecognizer>(std::move(workerPath),
                                                        std::move(diagnostic));
}

}  // namespace quendle
