// quendle-sign: signs programs with an appended code signature and verifies
// them the way the validator does.
//
//   quendle-sign sign --identifier ID [--hardened-runtime] --cert PEM
//                     --key PEM [--chain PEM] FILE
//   quendle-sign verify [--requirement TEXT] FILE
//
// verify prints the identity as one line of JSON and exits 0, or prints the
// failure and exits 1. Usage errors exit 2.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/json_writer.h"
#include "platform/security/code_signer.h"
#include "platform/security/security.h"
#include "trust/code_signature_error.h"
#include "trust/code_signature_validator.h"

namespace {

using quendle::CodeIdentity;
using quendle::CodeSignatureError;
using quendle::CodeSignatureValidator;
namespace security = quendle::security;

constexpr char kHelp[] =
    "usage:\n"
    "  quendle-sign sign --identifier ID [--hardened-runtime] --cert PEM "
    "--key PEM [--chain PEM] FILE\n"
    "  quendle-sign verify [--requirement TEXT] FILE\n"
    "\n"
    "sign appends a code signature for identifier ID to FILE, in place, "
    "with the signing\n"
    "certificate and key (and the chain up to the trust anchor).\n"
    "verify checks FILE's signature against the trust anchor built in (and "
    "the code\n"
    "requirement TEXT) and prints its identity as one line of JSON.\n"
    "Exit status: 0 done, 1 refused or failed (the reason on standard "
    "output for verify),\n"
    "2 usage error.\n";

int Usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(buffer).str();
}

std::string JSONText(const std::string& text) {
  auto json = quendle::foundation::WriteJSONFragment(text);
  return json ? *json : std::string("null");
}

int Sign(const std::vector<std::string>& args) {
  security::SigningRequest request;
  std::optional<std::string> identifier, cert, key, chain, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size() || into) return false;
      into = args[++i];
      return true;
    };
    if (arg == "--hardened-runtime") {
      request.flags |= security::kSecCodeSignatureRuntime;
    } else if (arg == "--identifier") {
      if (!value(identifier)) return Usage();
    } else if (arg == "--cert") {
      if (!value(cert)) return Usage();
    } else if (arg == "--key") {
      if (!value(key)) return Usage();
    } else if (arg == "--chain") {
      if (!value(chain)) return Usage();
    } else if (!arg.starts_with("--") && !file) {
      file = arg;
    } else {
      return Usage();
    }
  }
  if (!identifier || !cert || !key || !file) return Usage();
  request.identifier = *identifier;
  for (auto [path, into] : {std::pair{&cert, &request.certificatePEM},
                            std::pair{&key, &request.keyPEM},
                            std::pair{&chain, &request.chainPEM}}) {
    if (!*path) continue;
    auto text = ReadText(**path);
    if (!text) {
      std::fprintf(stderr, "quendle-sign: cannot read %s\n", (*path)->c_str());
      return 1;
    }
    *into = *std::move(text);
  }
  if (auto signed_file = security::SignFile(*file, request); !signed_file) {
    std::fprintf(stderr, "quendle-sign: %s: %s\n", file->c_str(),
                 signed_file.error().c_str());
    return 1;
  }
  return 0;
}

// As validateStaticCode, with the requirement given as text; without one,
// only the signature and its chain to the anchor are checked.
CodeSignatureValidator::Result Verify(
    const std::string& path, const std::optional<std::string>& requirement) {
  auto code = security::StaticCodeCreateWithPath(path);
  if (!code) {
    return std::unexpected(CodeSignatureError(CodeSignatureError::osStatus{
        "SecStaticCodeCreateWithPath", code.error()}));
  }
  security::RequirementRef compiled;
  if (requirement) {
    auto parsed = security::RequirementCreateWithString(*requirement);
    if (!parsed) {
      return std::unexpected(
          CodeSignatureError(CodeSignatureError::invalidRequirement{}));
    }
    compiled = *std::move(parsed);
  }
  const security::OSStatus status =
      security::StaticCodeCheckValidity(*code, compiled);
  if (status != security::errSecSuccess) {
    return std::unexpected(CodeSignatureError(
        CodeSignatureError::osStatus{"SecStaticCodeCheckValidity", status}));
  }
  return CodeSignatureValidator::signingIdentity(*code);
}

int VerifyCommand(const std::vector<std::string>& args) {
  std::optional<std::string> requirement, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--requirement" && i + 1 < args.size() && !requirement) {
      requirement = args[++i];
    } else if (!args[i].starts_with("--") && !file) {
      file = args[i];
    } else {
      return Usage();
    }
  }
  if (!file) return Usage();
  auto identity = Verify(*file, requirement);
  if (!identity) {
    std::printf("%s\n", identity.error().description().c_str());
    return 1;
  }
  std::printf(
      "{\"identifier\": %s, \"teamIdentifier\": %s, "
      "\"hardenedRuntime\": %s}\n",
      JSONText(identity->identifier).c_str(),
      identity->teamIdentifier ? JSONText(*identity->teamIdentifier).c_str()
                               : "null",
      identity->hardenedRuntime ? "true" : "false");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "sign") return Sign(args);
  if (command == "verify") return VerifyCommand(args);
  return Usage();
}
