// quendle-sign: signs programs with an appended code signature and verifies
// them the way the validator does.
//
//   quendle-sign sign --identifier ID [--hardened-runtime] --cert PEM
//                     --key PEM [--chain PEM] FILE
//   quendle-sign verify [--requirement TEXT] [--debug] FILE
//
// verify prints the identity as one line of JSON and exits 0, or says in
// plain words what is wrong with the file and what to do, and exits 1
// (--debug adds the validator's own status for people who debug it). Usage
// errors exit 2.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "extension/program_version.h"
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
    "  quendle-sign verify [--requirement TEXT] [--debug] FILE\n"
    "  quendle-sign --version | --help\n"
    "\n"
    "sign appends a code signature for identifier ID to FILE, in place, "
    "with the signing\n"
    "certificate and key (and the chain up to the trust anchor).\n"
    "verify checks FILE's signature against the trust anchor built in (and "
    "the code\n"
    "requirement TEXT) and prints its identity as one line of JSON, or "
    "what is wrong;\n"
    "--debug adds the validator's status on standard error.\n"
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

// What is wrong with `file`, and what to do, for a person.
std::string PlainReason(const CodeSignatureError& error,
                        const std::string& file) {
  const auto* status =
      std::get_if<CodeSignatureError::osStatus>(&error.value());
  if (status == nullptr) {
    if (std::holds_alternative<CodeSignatureError::invalidRequirement>(
            error.value())) {
      return "the --requirement text is not a code requirement this program "
             "understands, e.g. identifier \"app.example.tool\"";
    }
    return file + ": " + error.description();
  }
  switch (status->status) {
    case security::errSecCSStaticCodeNotFound:
      return file +
             " cannot be opened: it does not exist, or you may not "
             "read it";
    case security::errSecCSBadObjectFormat:
      return file +
             " is not a signed program: it is not a regular file, or "
             "what follows its code is not a signature";
    case security::errSecCSUnsigned:
      return file +
             " is not signed: it carries no code signature; sign it "
             "with quendle-sign sign";
    case security::errSecCSSignatureUnsupported:
      return file +
             " carries a signature in a form this program does not "
             "know; sign it again with this quendle-sign";
    case security::errSecCSSignatureFailed:
      return file +
             " has changed since it was signed: its bytes no longer "
             "match its signature; sign it again, and do not strip "
             "or edit it afterwards";
    case security::errSecCSSignatureInvalid:
      return file +
             " is signed, but not with a certificate of the maker: "
             "its signature does not chain to the trust anchor built "
             "into this program";
    case security::errSecCSReqFailed:
      return file +
             " is validly signed, but does not meet the requirement "
             "given with --requirement";
    case security::errSecCSReqInvalid:
      return "the --requirement text is not a code requirement this "
             "program understands";
    default:
      break;
  }
  if (status->status > security::errSecErrnoBase &&
      status->status <= security::errSecErrnoLimit) {
    return "cannot read " + file + ": " +
           std::strerror(status->status - security::errSecErrnoBase);
  }
  return file +
         "'s signature could not be checked; run with --debug for "
         "the validator's status";
}

int VerifyCommand(const std::vector<std::string>& args) {
  std::optional<std::string> requirement, file;
  bool debug = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--debug") {
      debug = true;
    } else if (args[i] == "--requirement" && i + 1 < args.size() &&
               !requirement) {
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
    std::printf("%s\n", PlainReason(identity.error(), *file).c_str());
    if (debug) {
      std::fprintf(stderr, "quendle-sign: %s\n",
                   identity.error().description().c_str());
    }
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
  if (command == "--version") {
    if (argc != 2) return Usage();
    std::fputs(quendle::ProgramVersionText("quendle-sign",
                                           quendle::VersionDetail::plain)
                   .c_str(),
               stdout);
    return 0;
  }
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "sign") return Sign(args);
  if (command == "verify") return VerifyCommand(args);
  return Usage();
}
