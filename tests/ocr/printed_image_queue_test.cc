#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "build_settings.h"
#include "ocr/printed_image.h"

namespace quendle {
namespace {

TEST(PrintedImageQueueTest, OneSerialQueueForTheProcess) {
  const dispatch::QueueRef& queue = PrintedImage::queue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(PrintedImage::queue(), queue);
  EXPECT_EQ(queue->label(),
            std::string(build::kAppBundleIdentifier) + ".printed");

  // Work runs one item at a time, in the order it was submitted; an empty
  // data URL is refused at once.
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 5; ++i) {
    queue->async([&order, i] {
      order.push_back(static_cast<int>(PrintedImage::read("").size()) + i);
    });
  }
  queue->async([&done] { done.set_value(); });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quendle
