// The TextRecognizer on Tesseract 5 with its LSTM models for English, French
// and German. Each recognizer loads its models once, on prepare() or its
// first request, and keeps them for later requests with the same languages.
// Every line the engine finds is cut into runs of text (text_runs.h) from
// its word boxes. A stop request is seen after the word being read. OpenMP
// inside the engine runs on the calling thread (engine_overrides.cc):
// parallel work is the caller's, one recognizer per thread.
#ifndef QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
#define QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_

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

// Loads Tesseract's model `model` ("eng") in an engine of its own and drops
// it again: whether recognition in that language can start. The error says
// why not.
std::expected<void, std::string> LoadTesseractModel(const std::string& model);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
