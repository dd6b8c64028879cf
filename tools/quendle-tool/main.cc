// quendle-tool: checks and drives the bridge for people who write the
// extension's script and the updater agent.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "extension/program_version.h"
#include "subcommand.h"

namespace quendle::tool {
namespace {

std::map<std::string_view, Subcommand>& Registry() {
  static std::map<std::string_view, Subcommand> registry;
  return registry;
}

int Usage(std::FILE* out) {
  std::fprintf(out, "usage:\n  quendle-tool --version | --help\n");
  for (const auto& [name, subcommand] : Registry()) {
    std::fprintf(out, "  quendle-tool %.*s\n",
                 static_cast<int>(subcommand.usage.size()),
                 subcommand.usage.data());
  }
  return 2;
}

// The full help: the usage lines, then what each subcommand says of itself.
void Help() {
  Usage(stdout);
  for (const auto& [name, subcommand] : Registry()) {
    if (subcommand.help.empty()) continue;
    std::printf("\n%.*s", static_cast<int>(subcommand.help.size()),
                subcommand.help.data());
  }
}

}  // namespace

bool RegisterSubcommand(const Subcommand& subcommand) {
  return Registry().emplace(subcommand.name, subcommand).second;
}

bool ReadInput(std::string_view path, std::string& contents) {
  if (path.empty()) {
    contents.assign(std::istreambuf_iterator<char>(std::cin),
                    std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      std::fprintf(stderr, "quendle-tool: cannot read standard input\n");
      return false;
    }
    return true;
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::fprintf(stderr, "quendle-tool: cannot read %.*s: Is a directory\n",
                 static_cast<int>(path.size()), path.data());
    return false;
  }
  std::ifstream file{std::string(path), std::ios::binary};
  if (file) {
    std::ostringstream buffer;
    buffer << file.rdbuf();
    if (!file.bad()) {
      contents = std::move(buffer).str();
      return true;
    }
  }
  std::fprintf(stderr, "quendle-tool: cannot read %.*s: %s\n",
               static_cast<int>(path.size()), path.data(),
               std::strerror(errno));
  return false;
}

}  // namespace quendle::tool

int main(int argc, char** argv) {
  using quendle::tool::Registry;
  if (argc < 2) return quendle::tool::Usage(stderr);
  const std::string_view name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    quendle::tool::Help();
    return 0;
  }
  if (name == "--version") {
    if (argc != 2) return quendle::tool::Usage(stderr);
    std::fputs(quendle::ProgramVersionText("quendle-tool",
                                           quendle::VersionDetail::plain)
                   .c_str(),
               stdout);
    return 0;
  }
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    std::fprintf(stderr, "quendle-tool: unknown subcommand '%s'\n", argv[1]);
    return quendle::tool::Usage(stderr);
  }
  return it->second.run(std::span<char* const>(argv + 2, argc - 2));
}
