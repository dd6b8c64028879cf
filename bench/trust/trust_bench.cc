// Validation of a signed 2 MB executable: on disk (validateStaticCode), as
// a live process (validateGuest, also on a 64 KB one, and on one signed
// without the hardened runtime, whose memory map is not checked), and its
// parts: the peer's audit token, reading and hashing the file, the SHA-256
// alone, the checks of a code object already read (its blob verified
// before), the verification of a blob met for the first time, and the
// check of a process's memory map.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "build_settings.h"
#include "platform/crypto/sha256.h"
#include "platform/security/code_signer.h"
#include "platform/security/process_mappings.h"
#include "platform/security/security.h"
#include "platform/security/signature_format.h"
#include "platform/security/signature_reader.h"
#include "tests/support/child_process.h"
#include "trust/code_signature_validator.h"

namespace quendle {
namespace {

constexpr std::size_t kProgramBytes = 2 << 20;
const std::string kIdentifier = "app.quendle.Translator.updater.agent";

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << file.rdbuf();
  return std::move(buffer).str();
}

// /bin/sleep padded to `size` bytes (the padding does not stop it from
// running), signed with the development certificate.
std::string MakeProgram(std::size_t size, bool hardened = true) {
  const std::string program = (std::filesystem::temp_directory_path() /
                               ("quendle-trust-bench-" + std::to_string(size) +
                                (hardened ? "" : "-plain")))
                                  .string();
  std::string bytes = ReadText("/bin/sleep");
  if (bytes.size() < size) bytes.resize(size, '\0');
  std::ofstream(program, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  security::SigningRequest request;
  request.identifier = kIdentifier;
  request.flags = hardened ? security::kSecCodeSignatureRuntime : 0;
  request.certificatePEM = ReadText(QUENDLE_DEV_SIGNING_DIR "/signing.pem");
  request.keyPEM = ReadText(QUENDLE_DEV_SIGNING_DIR "/signing.key");
  if (auto signed_file = security::SignFile(program, request); !signed_file) {
    std::fprintf(stderr, "cannot sign %s: %s\n", program.c_str(),
                 signed_file.error().c_str());
    std::exit(1);
  }
  return program;
}

const std::string& Program() {
  static const std::string path = MakeProgram(kProgramBytes);
  return path;
}

const CodeRequirement& Requirement() {
  static const CodeRequirement requirement{{kIdentifier},
                                           build::kTeamIdentifier};
  return requirement;
}

void BM_ValidateStaticCode(benchmark::State& state) {
  for (auto _ : state) {
    auto identity = CodeSignatureValidator::validateStaticCode(
        Program(), Requirement(), true);
    if (!identity) state.SkipWithError(identity.error().description().c_str());
    benchmark::DoNotOptimize(identity);
  }
  state.SetBytesProcessed(state.iterations() * kProgramBytes);
}
BENCHMARK(BM_ValidateStaticCode)->Unit(benchmark::kMicrosecond);

// On the 2 MB program and on one of 64 KB, where the fixed cost shows; the
// second argument 0 is a program signed without the hardened runtime.
void BM_ValidateGuest(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool hardened = state.range(1) != 0;
  const std::string program = size == kProgramBytes && hardened
                                  ? Program()
                                  : MakeProgram(size, hardened);
  auto child = security::testing::ChildProcess::Start(program, {"600"});
  if (!child) {
    state.SkipWithError("cannot start the program");
    return;
  }
  auto token = security::AuditTokenForPid(child->pid());
  if (!token) {
    state.SkipWithError("no audit token");
    return;
  }
  for (auto _ : state) {
    auto identity = CodeSignatureValidator::validateGuest(*token, Requirement(),
                                                          hardened, true);
    if (!identity) state.SkipWithError(identity.error().description().c_str());
    benchmark::DoNotOptimize(identity);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ValidateGuest)
    ->Args({kProgramBytes, 1})
    ->Args({64 << 10, 1})
    ->Args({64 << 10, 0})
    ->Unit(benchmark::kMicrosecond);

// The memory-map check alone, on this process: it maps about as many
// system libraries as the reference agent (C and C++ runtimes, OpenSSL,
// ICU).
void BM_CheckProcessMappings(benchmark::State& state) {
  struct stat info;
  if (::stat("/proc/self/exe", &info) != 0) {
    state.SkipWithError("no executable");
    return;
  }
  const security::FileIdentity self{static_cast<std::uint64_t>(info.st_dev),
                                    static_cast<std::uint64_t>(info.st_ino)};
  for (auto _ : state) {
    if (security::CheckProcessMappings(::getpid(), self) !=
        security::errSecSuccess) {
      state.SkipWithError("this process does not pass");
    }
  }
}
BENCHMARK(BM_CheckProcessMappings)->Unit(benchmark::kMicrosecond);

// What a connection pays before the program is read: the peer's token.
void BM_AuditTokenForPid(benchmark::State& state) {
  auto child = security::testing::ChildProcess::Start(Program(), {"600"});
  if (!child) {
    state.SkipWithError("cannot start the program");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(security::AuditTokenForPid(child->pid()));
  }
}
BENCHMARK(BM_AuditTokenForPid)->Unit(benchmark::kMicrosecond);

// The parts: reading the file once, hashing its code as it is read; and the
// hash alone.
void BM_ReadProgram(benchmark::State& state) {
  for (auto _ : state) {
    auto code = security::StaticCodeCreateWithPath(Program());
    benchmark::DoNotOptimize(code);
  }
  state.SetBytesProcessed(state.iterations() * kProgramBytes);
}
BENCHMARK(BM_ReadProgram)->Unit(benchmark::kMicrosecond);

void BM_Sha256Program(benchmark::State& state) {
  const std::string bytes = ReadText(Program());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::Sha256(bytes));
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Sha256Program)->Unit(benchmark::kMicrosecond);

// Everything but the read, on a code object whose blob was verified before:
// the time, the hash comparison and the requirement.
void BM_CheckValidity(benchmark::State& state) {
  auto code = security::StaticCodeCreateWithPath(Program());
  auto requirement = Requirement().compiled();
  if (!code || !requirement) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        security::StaticCodeCheckValidity(*code, *requirement));
  }
}
BENCHMARK(BM_CheckValidity)->Unit(benchmark::kMicrosecond);

// What a blob costs the first time: decoding the CMS and the certificates,
// the signer's signature and the chain to the anchor.
void BM_VerifyNewBlob(benchmark::State& state) {
  const std::string bytes = ReadText(Program());
  const auto blob = security::SplitAppendedSignature(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!blob) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    auto signature = security::Signature::ReadBlob(blob->blob);
    if (!signature ||
        !signature->verifySigner(security::TrustAnchor::BuiltIn())) {
      state.SkipWithError("the blob does not verify");
    }
  }
}
BENCHMARK(BM_VerifyNewBlob)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quendle

BENCHMARK_MAIN();
