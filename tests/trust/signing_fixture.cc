#include "tests/trust/signing_fixture.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace quendle::testing {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << file.rdbuf();
  return std::move(buffer).str();
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteBytes(const std::filesystem::path& path,
                const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

const TestIdentity& DevelopmentAuthority() {
  static const TestIdentity authority{
      ReadFile(QUENDLE_DEV_SIGNING_DIR "/ca.pem"),
      ReadFile(QUENDLE_DEV_SIGNING_DIR "/ca.key")};
  return authority;
}

const TestIdentity& DevelopmentSigner() {
  static const TestIdentity signer{
      ReadFile(QUENDLE_DEV_SIGNING_DIR "/signing.pem"),
      ReadFile(QUENDLE_DEV_SIGNING_DIR "/signing.key")};
  return signer;
}

void SigningTest::SetUp() {
  if (!QUENDLE_DEV_CA_IS_ANCHOR) {
    GTEST_SKIP() << "the build's trust anchor is not the development CA";
  }
  ASSERT_FALSE(DevelopmentSigner().certificatePEM.empty());
  std::random_device random;
  directory_ = std::filesystem::temp_directory_path() /
               ("quendle-trust-" + std::to_string(random()));
  std::filesystem::create_directories(directory_);
  // Children started as another user must reach the programs.
  std::filesystem::permissions(directory_,
                               std::filesystem::perms::owner_all |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec);
}

void SigningTest::TearDown() {
  if (!directory_.empty()) std::filesystem::remove_all(directory_);
}

std::string SigningTest::signedProgram(const std::string& name,
                                       const TestIdentity* signer,
                                       const std::string& identifier,
                                       std::uint64_t flags,
                                       const std::string& source) {
  const std::filesystem::path path = directory_ / name;
  std::filesystem::copy_file(source, path);
  if (signer) {
    security::SigningRequest request;
    request.identifier = identifier;
    request.flags = flags;
    request.certificatePEM = signer->certificatePEM;
    request.keyPEM = signer->keyPEM;
    auto result = security::SignFile(path, request);
    EXPECT_TRUE(result.has_value()) << result.error();
  }
  return path;
}

}  // namespace quendle::testing
