// What each program prints for --version: its name and the package's
// version, and for the programs that take part in the updater's trust (the
// agent and the native host) the service name and the signing team they
// were built for, since two builds with different identities do not talk
// to each other.
//
// Pure; any thread.
#ifndef QUENDLE_EXTENSION_PROGRAM_VERSION_H_
#define QUENDLE_EXTENSION_PROGRAM_VERSION_H_

#include <string>
#include <string_view>

namespace quendle {

enum class VersionDetail { plain, withIdentity };

// "quendle-tool 0.1.0\n", or with the identity:
// "quendle-agent 0.1.0\nservice QNDL7T2K9A.app.quendle.Translator.updater\n"
// "team identifier QNDL7T2K9A\n".
std::string ProgramVersionText(std::string_view program, VersionDetail detail);

}  // namespace quendle

#endif  // QUENDLE_EXTENSION_PROGRAM_VERSION_H_
