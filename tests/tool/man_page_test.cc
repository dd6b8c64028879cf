// Each program's man page and its --help name the same options, and the
// man page of quendle-tool every subcommand: a person who reads one finds
// everything the other offers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/child_process.h"

namespace quendle {
namespace {

std::set<std::string> Options(const std::string& text) {
  std::set<std::string> options;
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t at = text.find("--"); at != std::string::npos;
       at = text.find("--", at + 2)) {
    if (at > 0 && (letter(text[at - 1]) || text[at - 1] == '-')) continue;
    std::size_t end = at + 2;
    while (end < text.size() && (letter(text[end]) || text[end] == '-')) ++end;
    while (end > at + 2 && text[end - 1] == '-') --end;
    if (end > at + 3) options.insert(text.substr(at, end - at));
  }
  return options;
}

void ReplaceAll(std::string& text, const std::string& from,
                const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The page as text: roff's escaped hyphens and font changes taken out.
std::string ManPage(const std::string& name) {
  std::ifstream file(std::string(QUENDLE_MAN_DIR) + "/" + name + ".1");
  std::stringstream text;
  text << file.rdbuf();
  std::string page = text.str();
  ReplaceAll(page, "\\-", "-");
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) {
    ReplaceAll(page, font, "");
  }
  // Other programs' options in examples ("systemctl --user ...") are not
  // this program's.
  ReplaceAll(page, "systemctl --", "systemctl ");
  ReplaceAll(page, "journalctl --", "journalctl ");
  return page;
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
      {"quendle-ocr-worker", QUENDLE_OCR_WORKER_PATH, "--help"},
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
    EXPECT_TRUE(page.find(".B " + name + " ") != std::string::npos ||
                page.find(".B " + name + "\n") != std::string::npos)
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
      {"quendle-ocr-worker", QUENDLE_OCR_WORKER_PATH, false},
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
