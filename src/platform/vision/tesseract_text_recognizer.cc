#include "platform/vision/tesseract_text_recognizer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/port/mutex.h"
#include "platform/port/thread_annotations.h"
#include "platform/vision/text_runs.h"
#include "platform/vision/text_strips.h"

namespace quendle::vision {
namespace {

// A model file mapped into memory, read-only and private, as the process's
// libraries are: its pages are read in, and copied by each engine, on the
// threads that load the engines, and no descriptor stays open.
class MappedModel {
 public:
  static std::expected<MappedModel, std::string> Map(const std::string& path);
  ~MappedModel() {
    if (size_ != 0) munmap(const_cast<char*>(bytes_), size_);
  }
  MappedModel(MappedModel&& other) noexcept
      : bytes_(std::exchange(other.bytes_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  MappedModel& operator=(MappedModel&&) = delete;

  std::string_view bytes() const { return {bytes_, size_}; }
  // Copies the file into `data` and drops the pages it read: an engine that
  // copies it next reads them again from the page cache. The process then
  // holds the engines' copies while they load, not the file as well.
  void copyTo(std::vector<char>& data) const {
    data.assign(bytes_, bytes_ + size_);
    madvise(const_cast<char*>(bytes_), size_, MADV_DONTNEED);
  }
  // The address space it takes: whole pages.
  std::uint64_t addressSpace() const {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return (size_ + page - 1) / page * page;
  }

 private:
  MappedModel(const char* bytes, std::size_t size)
      : bytes_(bytes), size_(size) {}
  const char* bytes_;
  std::size_t size_;
};

std::expected<MappedModel, std::string> MappedModel::Map(
    const std::string& path) {
  const auto failed = [&](std::string why) {
    return std::unexpected("cannot read the model " + path + ": " + why);
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(std::strerror(errno));
  struct stat about;
  if (fstat(fd, &about) != 0) {
    const int error = errno;
    close(fd);
    return failed(std::strerror(error));
  }
  if (!S_ISREG(about.st_mode) || about.st_size == 0) {
    close(fd);
    return failed("not a model file");
  }
  const auto size = static_cast<std::size_t>(about.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  close(fd);
  if (mapped == MAP_FAILED) return failed(std::strerror(error));
  return MappedModel(static_cast<const char*>(mapped), size);
}

// The model files of a process that loads its engines from memory, by file
// name ("eng.traineddata"). The engine's file reader is a plain function,
// so they are the process's.
using ModelFiles = std::map<std::string, MappedModel, std::less<>>;

class HeldModels {
 public:
  static HeldModels& Instance() {
    static HeldModels* const held = new HeldModels;
    return *held;
  }

  void hold(ModelFiles files) {
    port::MutexLock lock(mutex_);
    inMemory_ = true;
    files_ = std::make_shared<const ModelFiles>(std::move(files));
  }
  // The files are unmapped once no engine is copying from them.
  void release() {
    port::MutexLock lock(mutex_);
    files_.reset();
  }
  bool inMemory() {
    port::MutexLock lock(mutex_);
    return inMemory_;
  }
  std::shared_ptr<const ModelFiles> files() {
    port::MutexLock lock(mutex_);
    return files_;
  }

 private:
  port::Mutex mutex_;
  // Once set, the engines of this process never open a file.
  bool inMemory_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<const ModelFiles> files_ GUARDED_BY(mutex_);
};

// The engine's reader of its data files, from memory: `path` is where the
// engine would have opened the file.
bool ReadHeldModel(const char* path, std::vector<char>* data) {
  const std::shared_ptr<const ModelFiles> files =
      HeldModels::Instance().files();
  if (!files) return false;
  std::string_view name = path;
  name.remove_prefix(name.find_last_of('/') + 1);
  const auto it = files->find(name);
  if (it == files->end()) return false;
  it->second.copyTo(*data);
  return true;
}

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
    const tesseract::FileReader reader =
        HeldModels::Instance().inMemory() ? &ReadHeldModel : nullptr;
    if (engine->Init(nullptr, 0, languages.c_str(), tesseract::OEM_LSTM_ONLY,
                     nullptr, 0, &names, &values, false, reader) != 0) {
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

std::expected<std::uint64_t, std::string> HoldTesseractModels(
    const std::vector<std::string>& languages, const std::string& directory) {
  const std::string models = TesseractLanguages(languages);
  if (models.empty())
    return std::unexpected("cannot read the models: none for these languages");
  ModelFiles files;
  std::uint64_t bytes = 0;
  for (std::size_t begin = 0; begin < models.size();) {
    const std::size_t end = std::min(models.find('+', begin), models.size());
    const std::string name = models.substr(begin, end - begin) + ".traineddata";
    auto model = MappedModel::Map(directory + "/" + name);
    if (!model) return std::unexpected(model.error());
    bytes += model->addressSpace();
    files.emplace(name, std::move(*model));
    begin = end + 1;
  }
  HeldModels::Instance().hold(std::move(files));
  return bytes;
}

void ReleaseTesseractModels() { HeldModels::Instance().release(); }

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
