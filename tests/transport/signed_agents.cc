#include "tests/transport/signed_agents.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "build_settings.h"
#include "tests/transport/agent_process.h"

namespace quendle::testing {
namespace {

namespace fs = std::filesystem;

bool Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (status != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return status == 0;
}

std::string Copy(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  std::error_code error;
  fs::copy_file(QUENDLE_TEST_AGENT_UNSIGNED_PATH, path,
                fs::copy_options::overwrite_existing, error);
  if (error) return {};
  // Readable and runnable by everyone: the another-user test runs it.
  fs::permissions(path, fs::perms(0755), error);
  return path;
}

std::string Sign(const std::string& path, const std::string& identifier,
                 const std::string& cert, const std::string& key) {
  if (path.empty()) return {};
  const bool ok = Shell(std::string(QUENDLE_SIGN_PATH) +
                        " sign --hardened-runtime --identifier " + identifier +
                        " --cert " + cert + " --key " + key + " " + path);
  return ok ? path : std::string();
}

// A leaf certificate for code signing with subject OU `team`, issued by
// the CA in `ca` (made here when `make_ca`).
bool MakeLeaf(const std::string& dir, const std::string& ca_pem,
              const std::string& ca_key, const std::string& team,
              const std::string& name) {
  const std::string curve =
      "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string ext = dir + "/" + name + ".ext";
  FILE* file = std::fopen(ext.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs(
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature\n"
      "extendedKeyUsage=critical,codeSigning\n",
      file);
  std::fclose(file);
  return Shell("openssl req -new " + curve + " -keyout " + dir + "/" + name +
               ".key -out " + dir + "/" + name +
               ".csr -subj '/O=Test/OU=" + team + "/CN=Test Signing'") &&
         Shell("openssl x509 -req -in " + dir + "/" + name + ".csr -CA " +
               ca_pem + " -CAkey " + ca_key + " -CAserial " + dir + "/" + name +
               ".srl -CAcreateserial -days 2" + " -sha256 -extfile " + ext +
               " -out " + dir + "/" + name + ".pem");
}

SignedAgents Make() {
  static TempFolder folder;
  const std::string dir = folder.path();
  fs::permissions(dir, fs::perms(0755));
  const std::string dev = QUENDLE_DEV_SIGNING_DIR;
  const std::string agent_id =
      std::string(build::kAppBundleIdentifier) + ".updater.agent";
  SignedAgents agents;
  agents.trusted = QUENDLE_TEST_AGENT_PATH;
  agents.genuine = QUENDLE_AGENT_PATH;
  agents.genuineUnsigned = QUENDLE_AGENT_UNSIGNED_PATH;
  agents.unsigned_ = Copy(dir, "unsigned-agent");
  agents.wrongIdentifier =
      Sign(Copy(dir, "wrong-identifier-agent"),
           std::string(build::kAppBundleIdentifier) + ".updater.other",
           dev + "/signing.pem", dev + "/signing.key");

  const std::string curve =
      "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  if (Shell("openssl req -x509 " + curve + " -sha256 -days 2 -keyout " + dir +
            "/foreign-ca.key -out " + dir +
            "/foreign-ca.pem -subj '/CN=Foreign CA'"
            " -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign") &&
      MakeLeaf(dir, dir + "/foreign-ca.pem", dir + "/foreign-ca.key",
               build::kTeamIdentifier, "foreign")) {
    agents.foreignAuthority =
        Sign(Copy(dir, "foreign-authority-agent"), agent_id,
             dir + "/foreign.pem", dir + "/foreign.key");
  }
  if (MakeLeaf(dir, dev + "/ca.pem", dev + "/ca.key", "OTHERTEAM0",
               "other-team")) {
    agents.wrongTeam = Sign(Copy(dir, "wrong-team-agent"), agent_id,
                            dir + "/other-team.pem", dir + "/other-team.key");
  }
  return agents;
}

}  // namespace

const SignedAgents& Agents() {
  static const SignedAgents agents = Make();
  return agents;
}

}  // namespace quendle::testing
