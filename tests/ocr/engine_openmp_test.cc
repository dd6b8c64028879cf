// The engine's OpenMP regions, as the compiler emits them (this file is
// built with OpenMP), run whole and in order on the thread that enters them:
// the recognizer's entry points stand in for the runtime's.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/vision/tesseract_text_recognizer.h"

namespace quendle {
namespace {

TEST(EngineOpenMPTest, RegionsRunWholeOnTheCallingThread) {
  // Links the recognizer, which holds the entry points.
  ASSERT_NE(vision::CreateTesseractTextRecognizer(), nullptr);
  const std::thread::id caller = std::this_thread::get_id();

  std::vector<int> sections;
  std::vector<std::thread::id> section_threads;
  const auto ran = [&](int section) {
    sections.push_back(section);
    section_threads.push_back(std::this_thread::get_id());
  };
#pragma omp parallel sections num_threads(4)
  {
#pragma omp section
    {
      ran(1);
      // Sections inside a section, as the engine's layers nest.
#pragma omp parallel sections num_threads(2)
      {
#pragma omp section
        ran(11);
#pragma omp section
        ran(12);
      }
      ran(13);
    }
#pragma omp section
    ran(2);
#pragma omp section
    ran(3);
  }
  EXPECT_EQ(sections, (std::vector<int>{1, 11, 12, 13, 2, 3}));
  EXPECT_EQ(section_threads, std::vector<std::thread::id>(6, caller));

  constexpr int kSteps = 1000;
  std::vector<int> runs(kSteps, 0);
  std::vector<std::thread::id> step_threads(kSteps);
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < kSteps; ++i) {
    ++runs[i];
    step_threads[i] = std::this_thread::get_id();
  }
  EXPECT_EQ(runs, std::vector<int>(kSteps, 1));
  EXPECT_EQ(step_threads, std::vector<std::thread::id>(kSteps, caller));
}

}  // namespace
}  // namespace quendle
