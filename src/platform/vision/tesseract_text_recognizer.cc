#include "platform/vision/tesseract_text_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/vision/text_runs.h"
#include "platform/vision/text_strips.h"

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

std::string_view ModelFor(std::string_view tag) {
  const std::string_view language = tag.substr(0, tag.find_first_of("-_"));
  if (language == "en") return "eng";
  if (language == "fr") return "fra";
  if (language == "de") return "deu";
  return {};
}

class TesseractTextRecognizer : public TextRecognizer {
 public:
  void prepare(const RecognizeTextRequest& request) override {
    const std::string languages =
        TesseractLanguages(request.recognitionLanguages);
    if (!languages.empty()) start(languages, request.usesLanguageCorrection);
  }

  std::expected<std::vector<TextStrip>, VisionError> layOut(
      const RecognizeTextRequest& request, const image::Image& image,
      port::StopToken stop) override {
    if (stop.stop_requested()) return std::unexpected(VisionError::kStopped);
    return StripsOfInk(image, request.wantedRows);
  }

  std::expected<std::vector<RecognizedTextObservation>, VisionError> perform(
      const RecognizeTextRequest& request, const image::Image& image,
      port::StopToken stop) override {
    const auto grey = begin(request, image, stop);
    if (!grey) return std::unexpected(grey.error());
    const int width = static_cast<int>(image.width());
    const int height = static_cast<int>(image.height());
    // Only the strips that hold the wanted lines are recognized: rows of
    // the image above them are left out, and boxes moved back down.
    int strip_top = 0, strip_height = height;
    if (request.wantedRows) {
      const std::vector<TextStrip> strips =
          StripsForLines(LinesOfInk(*grey), request.wantedRows, height);
      if (strips.empty()) {
        engine_->Clear();
        return std::vector<RecognizedTextObservation>();
      }
      strip_top = static_cast<int>(strips.front().top);
      strip_height = static_cast<int>(strips.back().bottom) - strip_top;
    }
    const auto set_image = [&] {
      engine_->SetImage(grey->row(strip_top), width, strip_height, 1,
                        static_cast<int>(grey->bytesPerRow()));
      // The engine gives boxes in the whole image's pixels still.
      if (const auto& columns = request.wantedColumns) {
        const int left =
            static_cast<int>(std::clamp<std::int64_t>(columns->left, 0, width));
        const int right = static_cast<int>(
            std::clamp<std::int64_t>(columns->right, left, width));
        engine_->SetRectangle(left, 0, right - left, strip_height);
      }
    };
    set_image();
    // Lines that layout has cut into "columns" are read again as lines:
    // the same image, laid out afresh as one block.
    const std::vector<bool> pieces = SplitLinePieces(layoutLines());
    if (std::find(pieces.begin(), pieces.end(), true) != pieces.end()) {
      engine_->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
      set_image();
    }
    // The engine asks the monitor after every word whether to go on.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void* token, int) {
      return static_cast<const port::StopToken*>(token)->stop_requested();
    };
    monitor.cancel_this = &stop;
    const bool recognized = engine_->Recognize(&monitor) == 0;
    std::vector<RecognizedTextObservation> observations;
    if (recognized && !stop.stop_requested()) {
      observations = collect(request, width, height, strip_top);
    }
    engine_->Clear();
    if (stop.stop_requested()) return std::unexpected(VisionError::kStopped);
    if (!recognized) return std::unexpected(VisionError::kRecognitionFailed);
    return observations;
  }

 private:
  // Starts the engine for `request`, set to look for columns; `image` in
  // grey, which must outlive the engine's use of it, or why not.
  std::expected<image::Image, VisionError> begin(
      const RecognizeTextRequest& request, const image::Image& image,
      const port::StopToken& stop) {
    const std::string languages =
        TesseractLanguages(request.recognitionLanguages);
    if (languages.empty()) {
      return std::unexpected(VisionError::kUnsupportedLanguage);
    }
    if (!start(languages, request.usesLanguageCorrection)) {
      return std::unexpected(VisionError::kEngineUnavailable);
    }
    if (stop.stop_requested()) return std::unexpected(VisionError::kStopped);
    if (image.width() > INT32_MAX || image.height() > INT32_MAX) {
      return std::unexpected(VisionError::kRecognitionFailed);
    }
    // The engine reads grey levels: handing it one byte a pixel keeps its
    // copies of the image a quarter of the size.
    std::optional<image::Image> grey = image.grey();
    if (!grey) return std::unexpected(VisionError::kRecognitionFailed);
    engine_->SetPageSegMode(tesseract::PSM_AUTO);
    return std::move(*grey);
  }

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

  // The lines of the page layout of the image last given to the engine,
  // with the spacing of their words. Layout analysis is cheap next to
  // recognition, which it leaves undone.
  std::vector<LayoutLine> layoutLines() {
    std::vector<LayoutLine> lines;
    std::unique_ptr<tesseract::PageIterator> it(engine_->AnalyseLayout());
    if (!it) return lines;
    int block = -1;
    std::vector<WordSpan> words;
    const auto finish_line = [&] {
      if (!lines.empty() && words.size() >= 2) {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < words.size(); ++i) {
          gaps.push_back(
              static_cast<double>(words[i].left - words[i - 1].right));
        }
        std::sort(gaps.begin(), gaps.end());
        lines.back().wordSpacing = gaps[(gaps.size() - 1) / 2];
      }
      words.clear();
    };
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) ++block;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        finish_line();
        int left, top, right, bottom;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right,
                            &bottom)) {
          int x1, y1, x2, y2;
          const bool has_baseline =
              it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
          lines.push_back({.left = left,
                           .top = top,
                           .right = right,
                           .bottom = bottom,
                           .baseline = has_baseline ? (y1 + y2) / 2 : bottom,
                           .block = block,
                           .wordSpacing = std::nullopt});
        }
      }
      int left, top, right, bottom;
      if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
        words.push_back({left, right});
      }
    } while (it->Next(tesseract::RIL_WORD));
    finish_line();
    return lines;
  }

  struct Word {
    int left, top, right, bottom;
    std::string text;
    float confidence;  // from 0 to 100
  };

  // The lines of the last recognition, each cut into its runs of text. Each
  // run's confidence is the mean of its words' confidences.
  std::vector<RecognizedTextObservation> collect(
      const RecognizeTextRequest& request, int width, int height,
      int strip_top) {
    std::vector<RecognizedTextObservation> observations;
    std::unique_ptr<tesseract::ResultIterator> it(engine_->GetIterator());
    if (!it) return observations;
    const double minimum_height =
        static_cast<double>(request.minimumTextHeight) * height;
    std::vector<Word> words;
    int line_top = 0, line_bottom = 0;
    const auto finish_line = [&] {
      if (!words.empty() && line_bottom - line_top >= minimum_height) {
        addRuns(words, line_bottom - line_top, width, height, observations);
      }
      words.clear();
    };
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        finish_line();
        int left, right;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &line_top, &right,
                             &line_bottom)) {
          line_top = line_bottom = 0;
        }
      }
      if (it->Empty(tesseract::RIL_WORD)) continue;
      Word word;
      if (!it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top,
                           &word.right, &word.bottom)) {
        continue;
      }
      word.top += strip_top;
      word.bottom += strip_top;
      std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!utf8 || utf8[0] == '\0') continue;
      word.text = utf8.get();
      word.confidence = it->Confidence(tesseract::RIL_WORD);
      words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    finish_line();
    return observations;
  }

  static void addRuns(const std::vector<Word>& words, int line_height,
                      int width, int height,
                      std::vector<RecognizedTextObservation>& observations) {
    std::vector<WordSpan> spans;
    spans.reserve(words.size());
    for (const Word& word : words) spans.push_back({word.left, word.right});
    std::vector<std::size_t> bounds = RunStarts(spans, line_height);
    bounds.push_back(words.size());
    std::size_t begin = 0;
    for (const std::size_t end : bounds) {
      int left = words[begin].left, top = words[begin].top;
      int right = words[begin].right, bottom = words[begin].bottom;
      std::string text;
      double confidence = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const Word& word = words[i];
        left = std::min(left, word.left);
        top = std::min(top, word.top);
        right = std::max(right, word.right);
        bottom = std::max(bottom, word.bottom);
        if (!text.empty()) text += ' ';
        text += word.text;
        confidence += word.confidence;
      }
      confidence /= static_cast<double>(end - begin);
      RecognizedTextObservation observation;
      observation.boundingBox =
          NormalizedRectForPixels(left, top, right, bottom, width, height);
      observation.candidates.push_back(
          {std::move(text),
           std::clamp(static_cast<float>(confidence) / 100.0f, 0.0f, 1.0f)});
      observations.push_back(std::move(observation));
      begin = end;
    }
  }

  std::unique_ptr<tesseract::TessBaseAPI> engine_;
  std::string languages_;
  bool language_correction_ = false;
};

}  // namespace

std::string TesseractLanguages(const std::vector<std::string>& languages) {
  if (languages.empty()) return "eng";
  std::vector<std::string_view> wanted;
  for (const std::string& tag : languages) {
    const std::string_view model = ModelFor(tag);
    if (model.empty()) return {};
    if (std::find(wanted.begin(), wanted.end(), model) == wanted.end()) {
      wanted.push_back(model);
    }
  }
  // The engine reads each strip with its first model, and then with the
  // model that last read a word well enough; another model is tried only
  // when a word reads badly. A model without the accents of the others
  // reads an accented word "well enough" without them (the English model
  // gives "geanderten" for "geänderten", and keeps doing so down a strip).
  // French has the English letters and most accents, German its umlauts,
  // so the models go in that order, whatever the order of the request. On
  // the benchmark's pages of English, French and German this makes the
  // character errors fall from 0.2-0.5% to 0.05-0.1%, for some 10% more
  // time.
  constexpr std::string_view kFirstToLast[] = {"fra", "deu", "eng"};
  std::string models;
  for (const std::string_view model : kFirstToLast) {
    if (std::find(wanted.begin(), wanted.end(), model) == wanted.end()) {
      continue;
    }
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
