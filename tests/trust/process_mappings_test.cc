/*
 * Tests the rule that decides from a process's memory map whether the code it can run is its
 * signed program, system libraries or the kernel's own. Line() composes map lines with the device
 * and inode of real files, so JudgeMappings can be shown situations that are awkward to stage in a
 * live process. The last test uses the real map of the test process, first as text and then by pid
 * through CheckProcessMappings.
 */
#include "platform/security/process_mappings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/foreign_code.h"
#include "tests/trust/signing_fixture.h"

namespace quendle::security {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A line of /proc/PID/maps for `path` as it is on disk now, or for
// anonymous memory when `path` is empty or in brackets.
std::string Line(const std::string& perms, const std::string& path,
                 const std::string& shown = "") {
  // The numbers stay zero for memory without a file, as the kernel writes them, and also for a
  // path that stat cannot find.
  unsigned major_number = 0, minor_number = 0;
  unsigned long inode = 0;
  struct stat info;
  if (!path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0) {
    major_number = major(info.st_dev);
    minor_number = minor(info.st_dev);
    inode = info.st_ino;
  }
  // A line must fit in 511 characters, newline included; snprintf cuts off the rest.
  char line[512];
  // The numbers come from `path` but the printed name from `shown`. Giving both imitates a file
  // deleted or replaced after it was mapped: the name then no longer leads to the inode in the
  // line.
  std::snprintf(line, sizeof line,
                "7f0000000000-7f0000001000 %s 00000000 %02x:%02x %lu           "
                "      %s\n",
                perms.c_str(), major_number, minor_number, inode,
                (shown.empty() ? path : shown).c_str());
  return line;
}

// The path of the C library as this process has it mapped.
std::string SystemLibrary() {
  std::istringstream maps(ReadText("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos &&
        line.find("/libc.so") != std::string::npos) {
      // The path is the last field, so it runs from the first slash to the end of the line.
      return line.substr(slash);
    }
  }
  return {};
}

class ProcessMappingsTest : public quendle::testing::SigningTest {
 protected:
  void SetUp() override {
    SigningTest::SetUp();
    program_ = (directory_ / "program").string();
    // The temporary stream closes at the end of this statement, so the file exists before stat
    // reads its device and inode. The tests use those numbers, not the content.
    std::ofstream(program_) << "code";
    struct stat info;
    ASSERT_EQ(::stat(program_.c_str(), &info), 0);
    executable_ = {static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
    library_ = SystemLibrary();
    ASSERT_FALSE(library_.empty());
  }

  std::string program_;
  FileIdentity executable_;
  std::string library_;
};

TEST_F(ProcessMappingsTest, OnlyTheProgramAndSystemLibrariesMayRun) {
  const std::string open_folder = (directory_ / "open").string();
  fs::create_directories(open_folder);
  // Set in a step of its own because the umask may take write permission away when the folder is
  // created.
  fs::permissions(open_folder, fs::perms(0777));
  // A copy of the accepted library, so it is the place and not the content that makes the
  // difference.
  const std::string in_open_folder = open_folder + "/libopen.so";
  fs::copy_file(library_, in_open_folder);
  const std::string foreign =
      security::testing::ForeignCodeIn(directory_.string());
  ASSERT_FALSE(foreign.empty());

  struct Case {
    const char* name;
    std::string extra;  // beside the program's own mapping
    const char* fault;  // part of the description; nullptr: passes
  };
  // Execute permission decides: the foreign file passes as r--p and is refused as r-xp. The
  // program is recognised by device and inode, so the mark (deleted) does no harm there, while the
  // same mark on the C library is a fault.
  const Case cases[] = {
      {"a system library", Line("r-xp", library_), nullptr},
      {"data and anonymous memory that does not run",
       Line("rw-p", "") + Line("r--p", foreign) + Line("rw-p", "[heap]"),
       nullptr},
      {"the kernel's own code",
       Line("r-xp", "[vdso]") + Line("--xp", "[vsyscall]"), nullptr},
      {"anonymous code", Line("rwxp", ""), "anonymous executable memory"},
      {"named anonymous code", Line("r-xp", "[anon:jit]"),
       "anonymous executable memory"},
      {"an executable stack", Line("rwxp", "[stack]"), "executable [stack]"},
      {"a library of a user", Line("r-xp", foreign),
       "writable by others than root"},
      {"a library in a folder open to all", Line("r-xp", in_open_folder),
       "in a folder writable by others than root"},
      {"a file deleted since it was mapped",
       Line("r-xp", library_, library_ + " (deleted)"), "deleted file"},
      {"the program's own file, since replaced at its path by an upgrade",
       Line("r-xp", program_, program_ + " (deleted)"), nullptr},
      {"a file replaced since it was mapped",
       Line("r-xp", in_open_folder, library_), "not the file that is mapped"},
      {"a line that is not a mapping", "7f00 r-xp\n", "unreadable line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program's own line is in each input, so the extra lines alone decide the outcome.
    auto judged = JudgeMappings(Line("r-xp", program_) + c.extra, executable_);
    if (c.fault == nullptr) {
      EXPECT_TRUE(judged.has_value()) << judged.error();
    } else {
      // Has to be an ASSERT: reading error() from a result that holds a value is undefined. It
      // also ends the test, leaving later cases unrun.
      ASSERT_FALSE(judged.has_value());
      EXPECT_NE(judged.error().find(c.fault), std::string::npos)
          << judged.error();
    }
  }
  // The program's own file must be among what runs.
  auto without = JudgeMappings(Line("r-xp", library_), executable_);
  // The system library is acceptable code in itself, which leaves the absent program as the only
  // fault.
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), "the signed executable is not mapped");
}

// This very process, whatever runtime the build links in, passes.
TEST_F(ProcessMappingsTest, ATestProcessRunsOnlyItselfAndTheSystem) {
  struct stat info;
  // stat follows the link to the file that is executing, so this is the identity the map should
  // contain.
  ASSERT_EQ(::stat("/proc/self/exe", &info), 0);
  const FileIdentity self{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
  auto judged = JudgeMappings(ReadText("/proc/self/maps"), self);
  EXPECT_TRUE(judged.has_value()) << judged.error();
  EXPECT_EQ(CheckProcessMappings(::getpid(), self), errSecSuccess);
  // A default identity is not this program's, so the process that has just passed is now refused.
  EXPECT_EQ(CheckProcessMappings(::getpid(), FileIdentity{}),
            errSecCSGuestInvalid);
}

}  // namespace
}  // namespace quendle::security
