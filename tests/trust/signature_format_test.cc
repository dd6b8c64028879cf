#include "platform/security/signature_format.h"

#include <gtest/gtest.h>

namespace quendle::security {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(SignatureFormatTest, CodeDirectoryRoundTripsAndRejectsExtraBytes) {
  CodeDirectory directory;
  directory.flags = 0x10000;
  directory.codeLength = 12345;
  directory.codeHash = crypto::Sha256("code");
  directory.identifier = "app.quendle.Translator.updater.agent";
  std::vector<std::uint8_t> encoded = EncodeCodeDirectory(directory);
  EXPECT_EQ(DecodeCodeDirectory(encoded), directory);

  encoded.push_back(0);
  EXPECT_EQ(DecodeCodeDirectory(encoded).error(), errSecCSBadObjectFormat);
  encoded.resize(encoded.size() - 2);
  EXPECT_EQ(DecodeCodeDirectory(encoded).error(), errSecCSBadObjectFormat);
}

TEST(SignatureFormatTest, SplitFindsTheBlobFromTheEnd) {
  const auto code = Bytes(
      "\x7f"
      "ELF program");
  const auto blob = Bytes("signature");
  auto file = AppendSignature(code, blob);
  auto parts = SplitAppendedSignature(file);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(parts->code.begin(), parts->code.end()),
            code);
  EXPECT_EQ(std::vector<std::uint8_t>(parts->blob.begin(), parts->blob.end()),
            blob);

  EXPECT_EQ(SplitAppendedSignature(code).error(), errSecCSUnsigned);
  EXPECT_EQ(SplitAppendedSignature({}).error(), errSecCSUnsigned);

  // A length that reaches before the start of the file.
  auto too_long = file;
  too_long[code.size() + blob.size()] = 0x01;
  EXPECT_EQ(SplitAppendedSignature(too_long).error(), errSecCSBadObjectFormat);
  // No blob at all.
  auto trailer_only = AppendSignature(code, {});
  EXPECT_EQ(SplitAppendedSignature(trailer_only).error(),
            errSecCSBadObjectFormat);
  // Another format version.
  auto version = file;
  version[code.size() + blob.size() + 11] = 2;
  EXPECT_EQ(SplitAppendedSignature(version).error(),
            errSecCSSignatureUnsupported);
}

}  // namespace
}  // namespace quendle::security
