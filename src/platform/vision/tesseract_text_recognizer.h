// The TextRecognizer on Tesseract 5 with its LSTM models for English, French
// and German. Each recognizer loads its models once, on prepare() or its
// first request, and keeps them for later requests with the same languages:
// from the model files, or, in a process that holds them in memory
// (HoldTesseractModels()), from there, opening no file.
// Every line the engine finds is cut into runs of text (text_runs.h) from
// its word boxes. A stop request is seen after the word being read. OpenMP
// inside the engine runs on the calling thread (engine_overrides.cc):
// parallel work is the caller's, one recognizer per thread.
#ifndef QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
#define QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/vision/text_recognition.h"

namespace quendle::vision {

std::unique_ptr<TextRecognizer> CreateTesseractTextRecognizer();

// Tesseract's model names ("fra+deu+eng") for language tags, in the order
// the engine reads best with (see the definition), not the tags'; empty
// when a tag has no model.
std::string TesseractLanguages(const std::vector<std::string>& languages);

// Where Debian's libtesseract looks for its models, and its model packages
// (tesseract-ocr-eng, -fra, -deu) put them.
inline constexpr char kTesseractModelDirectory[] =
    "/usr/share/tesseract-ocr/5/tessdata";

// Maps the models for `languages` (tags, as in a request) from `directory`
// into this process's memory, read-only. From then on every recognizer of
// the process loads its models from there and never from a file: for a
// process that is about to lose the right to open files, whose recognizers
// start after it has. The address space the models take, or which model
// cannot be read and why. Once, before any recognizer starts.
std::expected<std::uint64_t, std::string> HoldTesseractModels(
    const std::vector<std::string>& languages,
    const std::string& directory = kTesseractModelDirectory);

// Unmaps the models of HoldTesseractModels(), once every recognizer that
// needs them has loaded them; a recognizer that starts later has none. Any
// thread.
void ReleaseTesseractModels();

// Loads Tesseract's model `model` ("eng") in an engine of its own and drops
// it again: whether recognition in that language can start. The error says
// why not.
std::expected<void, std::string> LoadTesseractModel(const std::string& model);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
