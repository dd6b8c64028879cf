#include "extension/printed_image_module.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace quendle {
namespace {

// Without its module the recognizer still answers, with no rows, in order.
TEST(PrintedImageModule, MissingModuleAnswersNoRows) {
  std::vector<std::string> diagnostics;
  auto recognizer = MakePrintedImageModuleRecognizer(
      "/nonexistent/libquendle_printed_image.so",
      [&diagnostics](std::string_view line) {
        diagnostics.emplace_back(line);
      });
  dispatch::QueueRef queue = recognizer->queue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(recognizer->queue(), queue);

  std::promise<foundation::Array> rows;
  queue->async(
      [&] { rows.set_value(recognizer->read("data:image/png;base64,")); });
  EXPECT_TRUE(rows.get_future().get().empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("text recognition is unavailable"),
            std::string::npos);
}

}  // namespace
}  // namespace quendle
