// quendle-tool ocr as a user runs it: the reply on standard output stays
// {"rows": []} when nothing is read, and standard error says why.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/host/child_process.h"
#include "tests/image/test_images.h"
#include "tests/support/temp_folder.h"

namespace quendle {
namespace {

// Runs the tool's ocr command in a child process on images written to a temporary folder, then
// checks its exit status and both output streams. Each case in the table is saved through Write,
// whose returned path becomes the command's argument, and the case's expected reason decides which
// set of checks applies.
class QuendleToolOcrTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const foundation::Bytes& bytes) {
    const std::string path = folder_ + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the child process opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  const testing::TempFolder temp_;
  // Initialised from temp_, so it must stay declared after it: members are built in declaration
  // order.
  const std::string folder_ = temp_.path();
};

TEST_F(QuendleToolOcrTest, SaysWhyThereAreNoRows) {
  static constexpr char kText[] =
      "-size 800x700 xc:white -font DejaVu-Sans -pointsize 30 -annotate "
      "+60+200 'Printed words'";
  const struct {
    const char* name;
    foundation::Bytes image;
    std::vector<std::string> options;
    const char* why;  // on standard error; null when rows are read
  } cases[] = {
      {"small.png",
       testing::WhitePng(539, 1000),
       {},
       "quendle-tool: no rows: refused: the image is 539 x 1000, out of the "
       "size limits"},
      {"blank.png",
       testing::WhitePng(600, 700),
       {},
       "quendle-tool: no rows: no text was found in the image"},
      {"gif.png",
       testing::WhitePng(600, 700),
       {"--prefix", "data:image/gif;base64"},
       "quendle-tool: no rows: refused: the data: URL's prefix is not"},
      {"text.png", testing::Convert(kText, "png"), {}, nullptr},
      // Sent under a prefix that admission takes: GIF's own is refused.
      {"text.gif", testing::Convert(kText, "gif"), {}, nullptr},
      {"text.tif",
       testing::Convert(std::string(kText) +
                            " -colorspace gray -depth 16 -define "
                            "tiff:tile-geometry=256x256",
                        "tif"),
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"ocr", Write(c.name, c.image)};
    // Options follow the image path, so gif.png runs as ocr, path, --prefix,
    // data:image/gif;base64.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const testing::ChildResult result =
        testing::RunChild(QUENDLE_TOOL_PATH, arguments, {}, "");
    // Holds for refused and blank images too: having no rows is not a failing exit.
    EXPECT_EQ(result.status, 0) << c.name;
    if (c.why == nullptr) {
      // Matches just the text field, leaving the rest of the reply free to vary.
      EXPECT_NE(result.output.find("\"t\":\"Printed words\""),
                std::string::npos)
          << result.output;
      EXPECT_EQ(result.error, "") << c.name;
    } else {
      EXPECT_EQ(result.output, "{\"rows\":[]}\n") << c.name;
      // A prefix match, because the gif.png reason in the table stops partway through the message.
      EXPECT_TRUE(result.error.starts_with(c.why)) << result.error;
      EXPECT_TRUE(result.error.ends_with("\n")) << c.name;
    }
  }
}

}  // namespace
}  // namespace quendle
