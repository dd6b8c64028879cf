#include "platform/foundation/base64.h"

#include <gtest/gtest.h>

namespace quendle::foundation {
namespace {

TEST(Base64Test, RoundTripsEveryLength) {
  const Bytes bytes = {0x00, 0xff, 0x10, 0x80, 0x7f};
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + n);
    EXPECT_EQ(DecodeBase64(EncodeBase64(prefix)), prefix);
  }
  EXPECT_EQ(EncodeBase64(Bytes{'a', 'b'}), "YWI=");
  for (const char* bad : {"YWI", "YW=I", "Y===", "====", "YWI=YWI=", "YW I",
                          "YWI-", "YWJj\r\n"}) {
    EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quendle::foundation
