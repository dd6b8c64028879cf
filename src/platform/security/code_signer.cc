#include "platform/security/code_signer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crypto/sha256.h"
#include "platform/foundation/utf8.h"
#include "platform/security/openssl_handles.h"
#include "platform/security/process_files.h"
#include "platform/security/signature_format.h"
#include "platform/security/signature_reader.h"

namespace quendle::security {
namespace {

std::string OpenSSLFailure(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return what + ": " + reason;
}

std::string SystemFailure(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> SignBytes(
    std::span<const std::uint8_t> bytes, const SigningRequest& request) {
  StartOpenSSL();
  if (request.identifier.empty()) {
    return std::unexpected("the identifier is empty");
  }
  if (request.identifier.size() > kMaxIdentifierBytes ||
      !foundation::IsValidUTF8(request.identifier)) {
    return std::unexpected("the identifier is not a short UTF-8 text");
  }

  std::span<const std::uint8_t> code = bytes;
  auto old = Signature::Read(bytes);
  if (old) {
    code = old->code();
  } else if (old.error() != errSecCSUnsigned) {
    // Signing over a damaged signature would hide the damage inside the
    // signed bytes.
    return std::unexpected("the file's existing signature is malformed");
  }

  BioPtr certificate_bio = MemoryBio(request.certificatePEM);
  X509Ptr certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return std::unexpected(OpenSSLFailure("bad certificate"));
  BioPtr key_bio = MemoryBio(request.keyPEM);
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(OpenSSLFailure("bad private key"));
  X509StackPtr chain(sk_X509_new_null());
  if (!chain) return std::unexpected(OpenSSLFailure("out of memory"));
  if (!request.chainPEM.empty()) {
    BioPtr chain_bio = MemoryBio(request.chainPEM);
    while (X509* link =
               PEM_read_bio_X509(chain_bio.get(), nullptr, nullptr, nullptr)) {
      if (sk_X509_push(chain.get(), link) <= 0) {
        X509_free(link);
        return std::unexpected(OpenSSLFailure("out of memory"));
      }
    }
    ERR_clear_error();  // the end of the PEM text
    if (sk_X509_num(chain.get()) == 0) {
      return std::unexpected("the chain holds no certificate");
    }
  }

  CodeDirectory directory;
  directory.identifier = request.identifier;
  directory.flags = request.flags;
  directory.codeLength = code.size();
  directory.codeHash = crypto::Sha256(code.data(), code.size());
  const std::vector<std::uint8_t> encoded = EncodeCodeDirectory(directory);
  BioPtr content = MemoryBio(std::string_view(
      reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  CmsPtr cms(CMS_sign(certificate.get(), key.get(), chain.get(), content.get(),
                      CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) return std::unexpected(OpenSSLFailure("signing failed"));
  unsigned char* der = nullptr;
  const int der_size = i2d_CMS_ContentInfo(cms.get(), &der);
  if (der_size <= 0) return std::unexpected(OpenSSLFailure("encoding failed"));
  std::vector<std::uint8_t> signed_bytes = AppendSignature(
      code,
      std::span<const std::uint8_t>(der, static_cast<std::size_t>(der_size)));
  OPENSSL_free(der);
  return signed_bytes;
}

std::expected<void, std::string> SignFile(const std::string& path,
                                          const SigningRequest& request) {
  FileDescriptor input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!input.valid())
    return std::unexpected(SystemFailure("cannot open " + path));
  struct stat info;
  if (::fstat(input.get(), &info) != 0) {
    return std::unexpected(SystemFailure("cannot read " + path));
  }
  auto bytes = ReadRegularFile(input.get());
  if (!bytes)
    return std::unexpected("cannot read " + path + ": not a regular file");
  auto signed_bytes = SignBytes(*bytes, request);
  if (!signed_bytes) return std::unexpected(signed_bytes.error());

  // Written beside the file and renamed over it, so that a failure leaves
  // the old file as it was.
  std::string temporary = path + ".signing-XXXXXX";
  FileDescriptor output(::mkstemp(temporary.data()));
  if (!output.valid()) {
    return std::unexpected(SystemFailure("cannot create " + temporary));
  }
  auto fail = [&](const std::string& what) {
    std::string message = SystemFailure(what);
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(message));
  };
  std::size_t written = 0;
  while (written < signed_bytes->size()) {
    const ssize_t n = ::write(output.get(), signed_bytes->data() + written,
                              signed_bytes->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temporary);
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(output.get(), info.st_mode & 07777) != 0) {
    return fail("cannot set the mode of " + temporary);
  }
  if (::fsync(output.get()) != 0) return fail("cannot write " + temporary);
  if (::close(output.release()) != 0) return fail("cannot write " + temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail("cannot replace " + path);
  }
  return {};
}

}  // namespace quendle::security
