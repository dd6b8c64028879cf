// The commands of quendle-native-host other than serving: install and
// uninstall of its manifest for a browser, the help text and the version.
// Results go to standard output, warnings and errors to standard error. Main
// thread only.
#ifndef QUENDLE_TOOLS_QUENDLE_NATIVE_HOST_INSTALL_COMMAND_H_
#define QUENDLE_TOOLS_QUENDLE_NATIVE_HOST_INSTALL_COMMAND_H_

#include <string_view>

namespace quendle::host_tool {

// True for the first arguments that RunCommand handles ("install",
// "uninstall", "--help", "-h", "help", "--version").
bool IsCommand(std::string_view first);

// Runs the command in argv[1]; returns the exit status: 0 done, 1 failed,
// 2 usage error.
int RunCommand(int argc, char** argv);

}  // namespace quendle::host_tool

#endif  // QUENDLE_TOOLS_QUENDLE_NATIVE_HOST_INSTALL_COMMAND_H_
