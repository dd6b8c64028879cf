// The TextRecognizer on Tesseract 5 with its LSTM models for English, French
// and German. Each recognizer loads its models once, on its first request,
// and keeps them for later requests with the same languages. OpenMP inside
// the engine is kept to one thread: parallel work is the caller's, one
// recognizer per thread.
#ifndef QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
#define QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/vision/text_recognition.h"

namespace quendle::vision {

std::unique_ptr<TextRecognizer> CreateTesseractTextRecognizer();

// Tesseract's model names ("eng+fra+deu") for language tags, in order; empty
// when a tag has no model.
std::string TesseractLanguages(const std::vector<std::string>& languages);

// Loads Tesseract's model `model` ("eng") in an engine of its own and drops
// it again: whether recognition in that language can start. The error says
// why not.
std::expected<void, std::string> LoadTesseractModel(const std::string& model);

}  // namespace quendle::vision

#endif  // QUENDLE_PLATFORM_VISION_TESSERACT_TEXT_RECOGNIZER_H_
