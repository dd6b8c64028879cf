#include "platform/vision/tesseract_text_recognizer.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace quendle::vision {
namespace {

// The engine's log is process-wide, and so is the switch that sends it
// nowhere; it is thrown once, before the first engine starts, so that
// engines can then start side by side without writing shared state.
void SilenceEngineLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    tesseract::TessBaseAPI api;
    api.SetVariable("debug_file", "/dev/null");
  });
}

// OpenMP inside the engine spreads each line over several threads; with our
// own threads per band it only adds contention (about 4x slower on a busy
// machine). Allowing no active parallel level makes every OpenMP region run
// on its caller's thread. The setting belongs to the calling thread, so it
// is made on every call. Looked up at run time: an engine built without
// OpenMP has no such function, and needs none.
void KeepOpenMPToThisThread() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto set = reinterpret_cast<SetMaxActiveLevels>(
      dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set != nullptr) set(0);
}

std::string_view ModelFor(std::string_view tag) {
  const std::string_view language = tag.substr(0, tag.find_first_of("-_"));
  if (language == "en") return "eng";
  if (language == "fr") return "fra";
  if (language == "de") return "deu";
  return {};
}

class TesseractTextRecognizer : public TextRecognizer {
 public:
  std::expected<std::vector<RecognizedTextObservation>, VisionError> perform(
      const RecognizeTextRequest& request, const image::Image& image) override {
    const std::string languages =
        TesseractLanguages(request.recognitionLanguages);
    if (languages.empty()) {
      return std::unexpected(VisionError::kUnsupportedLanguage);
    }
    KeepOpenMPToThisThread();
    if (!start(languages, request.usesLanguageCorrection)) {
      return std::unexpected(VisionError::kEngineUnavailable);
    }
    if (image.width() > INT32_MAX || image.height() > INT32_MAX) {
      return std::unexpected(VisionError::kRecognitionFailed);
    }
    const int width = static_cast<int>(image.width());
    const int height = static_cast<int>(image.height());
    // The engine reads grey levels: handing it one byte a pixel keeps its
    // copies of the image a quarter of the size.
    const std::optional<image::Image> grey = image.grey();
    if (!grey) return std::unexpected(VisionError::kRecognitionFailed);
    engine_->SetImage(grey->data(), width, height, 1,
                      static_cast<int>(grey->bytesPerRow()));
    const bool recognized = engine_->Recognize(nullptr) == 0;
    std::vector<RecognizedTextObservation> observations;
    if (recognized) observations = collect(request, width, height);
    engine_->Clear();
    if (!recognized) return std::unexpected(VisionError::kRecognitionFailed);
    return observations;
  }

 private:
  bool start(const std::string& languages, bool language_correction) {
    if (engine_ && languages == languages_ &&
        language_correction == language_correction_) {
      return true;
    }
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Language correction is the word lists that the engine's beam search
    // bends its readings towards; without them it reads what is printed,
    // letter for letter, and each engine is some 6 MB smaller. The adaptive
    // classifier belongs to the older engine, which LSTM mode never runs;
    // left off it saves some 15 MB more per engine.
    std::vector<std::string> names = {"lstm_use_matrix",
                                      "classify_enable_adaptive_matcher"};
    std::vector<std::string> values = {language_correction ? "1" : "0", "0"};
    SilenceEngineLog();
    if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY,
                     nullptr, 0, &names, &values, false) != 0) {
      return false;
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    engine_ = std::move(engine);
    languages_ = languages;
    language_correction_ = language_correction;
    return true;
  }

  std::vector<RecognizedTextObservation> collect(
      const RecognizeTextRequest& request, int width, int height) {
    std::vector<RecognizedTextObservation> observations;
    std::unique_ptr<tesseract::ResultIterator> line(engine_->GetIterator());
    if (!line) return observations;
    constexpr auto kLevel = tesseract::RIL_TEXTLINE;
    const double minimum_height =
        static_cast<double>(request.minimumTextHeight) * height;
    do {
      if (line->Empty(kLevel)) continue;
      int left, top, right, bottom;
      if (!line->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
      if (bottom - top < minimum_height) continue;
      std::unique_ptr<char[]> utf8(line->GetUTF8Text(kLevel));
      if (!utf8) continue;
      std::string text(utf8.get());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
      }
      if (text.empty()) continue;
      const float confidence =
          std::clamp(line->Confidence(kLevel) / 100.0f, 0.0f, 1.0f);
      RecognizedTextObservation observation;
      observation.boundingBox =
          NormalizedRectForPixels(left, top, right, bottom, width, height);
      observation.candidates.push_back({std::move(text), confidence});
      observations.push_back(std::move(observation));
    } while (line->Next(kLevel));
    return observations;
  }

  std::unique_ptr<tesseract::TessBaseAPI> engine_;
  std::string languages_;
  bool language_correction_ = false;
};

}  // namespace

std::string TesseractLanguages(const std::vector<std::string>& languages) {
  if (languages.empty()) return "eng";
  std::string models;
  for (const std::string& tag : languages) {
    const std::string_view model = ModelFor(tag);
    if (model.empty()) return {};
    if (models.find(model) != std::string::npos) continue;
    if (!models.empty()) models += '+';
    models += model;
  }
  return models;
}

std::expected<void, std::string> LoadTesseractModel(const std::string& model) {
  SilenceEngineLog();
  tesseract::TessBaseAPI engine;
  if (engine.Init(nullptr, model.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    return std::unexpected("Tesseract cannot load its model " + model + " (" +
                           model + ".traineddata)");
  }
  engine.End();
  return {};
}

std::unique_ptr<TextRecognizer> CreateTesseractTextRecognizer() {
  return std::make_unique<TesseractTextRecognizer>();
}

}  // namespace quendle::vision
