// The subcommands of quendle-tool. Each cmd_*.cc file registers one with
// QUENDLE_SUBCOMMAND; main() looks them up by name. Registration happens
// during static initialisation, before main() runs.
#ifndef QUENDLE_TOOLS_QUENDLE_TOOL_SUBCOMMAND_H_
#define QUENDLE_TOOLS_QUENDLE_TOOL_SUBCOMMAND_H_

#include <span>
#include <string>
#include <string_view>

namespace quendle::tool {

// Runs with the arguments after the subcommand's name; returns the exit
// status.
using SubcommandMain = int (*)(std::span<char* const> args);

struct Subcommand {
  std::string_view name;
  std::string_view usage;  // one line, after "quendle-tool "
  SubcommandMain run;
  std::string_view help = {};  // more lines for "quendle-tool help", if any
};

bool RegisterSubcommand(const Subcommand& subcommand);

// Reads a whole file, or standard input when `path` is empty. On failure
// prints "quendle-tool: cannot read PATH: REASON" on standard error and
// returns false.
bool ReadInput(std::string_view path, std::string& contents);

}  // namespace quendle::tool

#define QUENDLE_SUBCOMMAND(name, usage, run)              \
  static const bool quendle_subcommand_registered_##run = \
      ::quendle::tool::RegisterSubcommand({name, usage, &run})

#define QUENDLE_SUBCOMMAND_WITH_HELP(name, usage, run, help) \
  static const bool quendle_subcommand_registered_##run =    \
      ::quendle::tool::RegisterSubcommand({name, usage, &run, help})

#endif  // QUENDLE_TOOLS_QUENDLE_TOOL_SUBCOMMAND_H_
