// Each program's man page and its --help name the same options, and the
// man page of quendle-tool every subcommand: a person who reads one finds
// everything the other offers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/child_process.h"

namespace quendle {
namespace {

std::set<std::string> Options(const std::string& text) {
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*[a-z]");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

// The page as text: roff's escaped hyphens and font changes taken out.
std::string ManPage(const std::string& name) {
  std::ifstream file(std::string(QUENDLE_MAN_DIR) + "/" + name + ".1");
  std::stringstream text;
  text << file.rdbuf();
  std::string page = std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  // Other programs' options in examples ("systemctl --user ...") are not
  // this program's.
  return std::regex_replace(page, std::regex("(systemctl|journalctl) --"),
                            "$1 ");
}

std::string Joined(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += item + " ";
  return text;
}

TEST(ManPages, NameTheOptionsThatHelpLists) {
  const struct {
    const char* name;
    const char* program;
    const char* help;
  } programs[] = {
      {"quendle-native-host", QUENDLE_NATIVE_HOST_PATH, "--help"},
      {"quendle-agent", QUENDLE_AGENT_PATH, "--help"},
      {"quendle-tool", QUENDLE_TOOL_PATH, "help"},
      {"quendle-sign", QUENDLE_SIGN_PATH, "--help"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    auto help = testing::RunChild(p.program, {p.help}, {}, "");
    ASSERT_EQ(help.status, 0);
    const std::string page = ManPage(p.name);
    ASSERT_FALSE(page.empty());
    const auto in_help = Options(help.output);
    const auto in_page = Options(page);
    std::set<std::string> only_help, only_page;
    for (const auto& o : in_help) {
      if (!in_page.contains(o)) only_help.insert(o);
    }
    for (const auto& o : in_page) {
      if (!in_help.contains(o)) only_page.insert(o);
    }
    EXPECT_TRUE(only_help.empty())
        << "not in the man page: " << Joined(only_help);
    EXPECT_TRUE(only_page.empty()) << "not in --help: " << Joined(only_page);
    EXPECT_TRUE(in_help.contains("--version"));
  }
}

TEST(ManPages, ToolPageNamesEverySubcommand) {
  auto help = testing::RunChild(QUENDLE_TOOL_PATH, {"help"}, {}, "");
  const std::string page = ManPage("quendle-tool");
  std::istringstream lines(help.output);
  int subcommands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  quendle-tool ")) continue;
    const std::string name = line.substr(15, line.find(' ', 15) - 15);
    if (name.starts_with("--")) continue;
    ++subcommands;
    EXPECT_TRUE(std::regex_search(page, std::regex("\\.B " + name + "[ \n]")))
        << name;
  }
  EXPECT_GT(subcommands, 0);
}

// Every program tells its version, the host and the agent also the
// identity they were built for.
TEST(ProgramVersion, EveryProgramAnswersVersion) {
  const struct {
    const char* name;
    const char* program;
    bool identity;
  } programs[] = {
      {"quendle-native-host", QUENDLE_NATIVE_HOST_PATH, true},
      {"quendle-agent", QUENDLE_AGENT_PATH, true},
      {"quendle-tool", QUENDLE_TOOL_PATH, false},
      {"quendle-sign", QUENDLE_SIGN_PATH, false},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    auto version = testing::RunChild(p.program, {"--version"}, {}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.error, "");
    const std::string first =
        std::string(p.name) + " " + QUENDLE_VERSION + "\n";
    EXPECT_TRUE(version.output.starts_with(first)) << version.output;
    EXPECT_EQ(version.output.find("service ") != std::string::npos, p.identity)
        << version.output;
    EXPECT_EQ(version.output.find("team identifier ") != std::string::npos,
              p.identity);
  }
}

}  // namespace
}  // namespace quendle
