#include "platform/host/native_messaging_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/frame_bytes.h"

namespace quendle::host {
namespace {

using testing::FrameOf;
using testing::Header;

// Hands out its bytes a few at a time, as a pipe may.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t step = 3)
      : bytes_(std::move(bytes)), step_(step) {}
  std::expected<std::size_t, std::string> read(std::uint8_t* buffer,
                                               std::size_t size) override {
    const std::size_t n = std::min({size, step_, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t offset_ = 0;
};

std::vector<Frame::Kind> Kinds(std::string stream, std::size_t limit,
                               std::vector<std::string>* bodies = nullptr) {
  MemorySource source(std::move(stream));
  FrameReader reader(source, limit);
  std::vector<Frame::Kind> kinds;
  for (;;) {
    Frame frame = reader.next();
    kinds.push_back(frame.kind);
    if (frame.kind == Frame::Kind::message && bodies) {
      bodies->push_back(frame.body);
    }
    if (frame.kind != Frame::Kind::message &&
        frame.kind != Frame::Kind::tooLarge) {
      EXPECT_EQ(reader.next().kind, frame.kind);  // the end repeats
      return kinds;
    }
  }
}

using K = Frame::Kind;

TEST(FrameReader, ReadsFramesAndKeepsTheStreamInStep) {
  std::vector<std::string> bodies;
  EXPECT_EQ(Kinds(FrameOf("{}") + FrameOf("") + FrameOf("0123456789") +
                      FrameOf("[1]"),
                  8, &bodies),
            (std::vector<K>{K::message, K::message, K::tooLarge, K::message,
                            K::endOfInput}));
  EXPECT_EQ(bodies, (std::vector<std::string>{"{}", "", "[1]"}));
}

TEST(FrameReader, ReportsWhereTheInputEnds) {
  const std::size_t limit = 8;
  struct Case {
    const char* name;
    std::string stream;
    std::vector<K> kinds;
  };
  const Case cases[] = {
      {"empty", "", {K::endOfInput}},
      {"partial header",
       FrameOf("{}") + "\x05\x00",
       {K::message, K::truncated}},
      {"partial body", Header(5) + "{}", {K::truncated}},
      {"oversized, cut short", Header(100) + "abc", {K::truncated}},
      {"length of 4 GiB", Header(0xFFFFFFFF), {K::truncated}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Kinds(c.stream, limit), c.kinds);
  }
}

class MemorySink : public ByteSink {
 public:
  std::expected<void, std::string> write(const std::uint8_t* data,
                                         std::size_t size) override {
    if (fail) return std::unexpected(std::string("closed"));
    bytes.append(reinterpret_cast<const char*>(data), size);
    return {};
  }
  std::string bytes;
  bool fail = false;
};

TEST(FrameWriter, WritesWholeFramesAndStaysBrokenAfterAFailure) {
  MemorySink sink;
  FrameWriter writer(sink);
  ASSERT_TRUE(writer.write("{\"a\":1}").has_value());
  ASSERT_TRUE(writer.write("").has_value());
  EXPECT_EQ(sink.bytes, FrameOf("{\"a\":1}") + FrameOf(""));
  sink.fail = true;
  EXPECT_FALSE(writer.write("x").has_value());
  sink.fail = false;
  EXPECT_FALSE(writer.write("x").has_value());
}

}  // namespace
}  // namespace quendle::host
