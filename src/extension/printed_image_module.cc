#include "extension/printed_image_module.h"

#include <mutex>
#include <utility>

#include "build_settings.h"
#include "platform/host/shared_module.h"

namespace quendle {
namespace {

class PrintedImageModuleRecognizer : public TextRecognizer {
 public:
  PrintedImageModuleRecognizer(std::string modulePath,
                               std::function<void(std::string_view)> diagnostic)
      : modulePath_(std::move(modulePath)),
        diagnostic_(std::move(diagnostic)) {}

  dispatch::QueueRef queue() override {
    load();
    return queue_;
  }

  foundation::Array read(std::string_view dataUrl) override {
    load();
    foundation::Array rows;
    if (read_ != nullptr) read_(dataUrl, &rows);
    return rows;
  }

 private:
  void load() {
    std::call_once(loaded_, [this] {
      auto module = host::SharedModule::open(modulePath_);
      if (module) {
        auto queue = reinterpret_cast<QuendlePrintedImageQueueFunction>(
            (*module)->symbol(kPrintedImageQueueSymbol));
        auto read = reinterpret_cast<QuendlePrintedImageReadFunction>(
            (*module)->symbol(kPrintedImageReadSymbol));
        if (queue != nullptr && read != nullptr) {
          module_ = std::move(*module);
          queue(&queue_);
          read_ = read;
        }
      }
      if (!queue_ || read_ == nullptr) {
        if (diagnostic_) {
          diagnostic_("text recognition is unavailable: " +
                      (module ? std::string("the module lacks its entry points")
                              : module.error()));
        }
        read_ = nullptr;
        queue_ = dispatch::CreateSerialQueue(
            std::string(build::kAppBundleIdentifier) + ".printed",
            dispatch::QualityOfService::userInitiated);
      }
    });
  }

  const std::string modulePath_;
  const std::function<void(std::string_view)> diagnostic_;
  std::once_flag loaded_;
  std::shared_ptr<host::SharedModule> module_;
  dispatch::QueueRef queue_;
  QuendlePrintedImageReadFunction read_ = nullptr;
};

}  // namespace

std::shared_ptr<TextRecognizer> MakePrintedImageModuleRecognizer(
    std::string modulePath, std::function<void(std::string_view)> diagnostic) {
  return std::make_shared<PrintedImageModuleRecognizer>(std::move(modulePath),
                                                        std::move(diagnostic));
}

}  // namespace quendle
