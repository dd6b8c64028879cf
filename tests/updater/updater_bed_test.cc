// The updater against a real PackageKit: the test bed (scripts/updater-bed)
// with its demo package, the bed's agent run as a member of the updater
// group (or as a user outside it), and every request sent through the
// native host as a browser starts it, as that same user. The bed starts
// system daemons and installs packages, so the tests need root; they run
// one at a time, on one bed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/strict_json.h"
#include "tests/host/child_process.h"
#include "tests/host/frame_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/transport/agent_process.h"

namespace quendle::testing {
namespace {

using namespace std::chrono_literals;

// The macro must expand to a string literal, since the path is joined to it at compile time.
constexpr char kBed[] = QUENDLE_SOURCE_DIR "/scripts/updater-bed";
// The demo package's versions, and the release versions they are sent as.
constexpr char kOldDebian[] = "1.0.0-1";
constexpr char kNewDebian[] = "1:1.1.0-1";
constexpr char kOld[] = "0.1.0.0-1";
constexpr char kNew[] = "1.1.1.0-1";

// The first word is the program, so the command must not be empty. What the program printed comes
// back whatever its exit status; a caller that passes no status pointer sees a failure only
// through the output.
std::string RunCommand(const std::vector<std::string>& command,
                       int* status = nullptr, std::string* error = nullptr) {
  ChildResult result =
      RunChild(command.front(), {command.begin() + 1, command.end()}, {}, "");
  if (status != nullptr) *status = result.status;
  if (error != nullptr) *error = result.error;
  return result.output;
}

// The bed, set up once for the whole program.
class Bed : public ::testing::Environment {
 public:
  // Nothing is reported to gtest from here: a missing root or a failed script leaves `ready` false
  // with its reason stored, and each test's own SetUp turns that into a skip or a failure.
  void SetUp() override {
    if (::geteuid() != 0) {
      skipReason =
          "the updater's test bed needs root: it starts dbus-daemon, "
          "polkitd and packagekitd and installs a package";
      return;
    }
    // The folder is made before the script runs, so TearDown also calls "down" after an "up" that
    // failed halfway. Without root it is never made, and TearDown has nothing to do.
    folder_ = std::make_unique<TempFolder>();
    int status = -1;
    std::string error;
    const std::string printed =
        RunCommand({"/bin/bash", kBed, "up", folder_->path()}, &status, &error);
    if (status != 0) {
      failure = "scripts/updater-bed up failed: " + error;
      return;
    }
    // The script prints its settings as NAME=value lines, and lines without an equals sign are
    // passed over. Only the first equals sign splits, so a line like ADDRESS=unix:path=/x/bus
    // gives the name ADDRESS and the value unix:path=/x/bus.
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      variables[line.substr(0, equals)] = line.substr(equals + 1);
      environment.push_back(line);
    }
    ready = true;
  }
  void TearDown() override {
    if (folder_) RunCommand({"/bin/bash", kBed, "down", folder_->path()});
  }

  // The script wants its folder right after the subcommand, so {"throttle", "0"} runs as
  // "updater-bed throttle <folder> 0". There must be at least one word. A failing command is
  // recorded against the running test, which still goes on.
  void command(const std::vector<std::string>& words) {
    std::vector<std::string> command{"/bin/bash", kBed};
    command.push_back(words.front());
    command.push_back(folder_->path());
    command.insert(command.end(), words.begin() + 1, words.end());
    int status = -1;
    RunCommand(command, &status);
    EXPECT_EQ(status, 0) << "updater-bed " << words.front();
  }

  // Set only at the very end of SetUp; while it is false, either `skipReason` or `failure` says
  // why.
  bool ready = false;
  std::string skipReason;
  std::string failure;
  // Reading with [] yields an empty string for a name the script did not print.
  std::map<std::string, std::string> variables;
  // The same settings as whole lines, in the form that child processes take their environment.
  std::vector<std::string> environment;

 private:
  std::unique_ptr<TempFolder> folder_;
};

// Registered while static objects are initialised, so gtest runs its SetUp before the first test
// and its TearDown after the last. gtest owns the object and deletes it; this pointer is only for
// use by the tests.
Bed* const bed =
    static_cast<Bed*>(::testing::AddGlobalTestEnvironment(new Bed));

// A value that is no object, a missing key and a member that is no string all read as "".
// Comparing with a non-empty text therefore fails cleanly, but a missing member cannot be told
// from an empty one.
std::string Member(const StrictJSONValue& value, const char* key) {
  const StrictJSONObject* object = value.objectValue();
  const StrictJSONValue* member = object ? object->find(key) : nullptr;
  return member && member->stringValue() ? *member->stringValue() : "";
}

std::optional<std::int64_t> Integer(const StrictJSONValue& value,
                                    const char* key) {
  const StrictJSONObject* object = value.objectValue();
  const StrictJSONValue* member = object ? object->find(key) : nullptr;
  return member ? member->intValue() : std::nullopt;
}

// A missing flag is nullopt, not false, so a test that expects false also proves that the field
// was sent.
std::optional<bool> Flag(const StrictJSONValue& value, const char* key) {
  const StrictJSONObject* object = value.objectValue();
  const StrictJSONValue* member = object ? object->find(key) : nullptr;
  return member ? member->boolValue() : std::nullopt;
}

// "progress:stage" for progress frames, the type for the others.
std::vector<std::string> Kinds(const std::vector<StrictJSONValue>& frames) {
  std::vector<std::string> kinds;
  for (const auto& frame : frames) {
    const std::string type = Member(frame, "type");
    const std::string kind =
        type == "progress" ? "progress:" + Member(frame, "stage") : type;
    // Only download frames are folded, because their number depends on timing: checking,
    // downloading, downloading, verifying gives three entries. Any other stage sent twice in a row
    // stays twice and breaks the comparison in the tests.
    if (kind == "progress:downloading" && !kinds.empty() &&
        kinds.back() == kind) {
      continue;  // one entry for a run of download frames
    }
    kinds.push_back(kind);
  }
  return kinds;
}

class UpdaterBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bed that failed is not `ready` either, so this check must come first or a broken bed would
    // pass as a skip.
    if (!bed->failure.empty()) FAIL() << bed->failure;
    if (!bed->ready) GTEST_SKIP() << bed->skipReason;
    // The tests share one bed and leave it changed: updated, purged, throttled or with its
    // repository off. All of that is put back before each test, so none depends on the one before.
    bed->command({"reset"});
    bed->command({"throttle", "0"});
    bed->command({"repo", "on"});
  }

  // Starts the bed's agent as `user`, with `environment` over the bed's.
  void StartAgent(const std::string& user,
                  const std::vector<std::string>& environment = {},
                  const std::vector<std::string>& arguments = {}) {
    const passwd* entry = ::getpwnam(user.c_str());
    ASSERT_NE(entry, nullptr) << user;
    user_ = user;
    runtime_ = std::make_unique<TempFolder>();
    // The tests run as root, so the new folder belongs to root; the agent runs as `user` and must
    // own its runtime folder. Send gives the same folder to the native host, which is how the two
    // are brought together.
    ASSERT_EQ(::chown(runtime_->path().c_str(), entry->pw_uid, entry->pw_gid),
              0);
    std::vector<std::string> env = environment;
    for (const std::string& entry : bed->environment) {
      // The equals sign is kept in the name so that only the same variable matches: "PATH=" is not
      // a prefix of "PATHS=/x". A bed setting that the caller also gives is dropped, so the agent
      // never receives both values.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& own : environment) replaced |= own.starts_with(name);
      if (!replaced) env.push_back(entry);
    }
    agent_ =
        AgentProcess::Start(QUENDLE_BED_AGENT_PATH, arguments, runtime_->path(),
                            RunAs{entry->pw_uid, entry->pw_gid}, env);
    ASSERT_NE(agent_, nullptr) << "the bed's agent did not start";
  }
  void StartMember() { StartAgent(bed->variables["QUENDLE_BED_MEMBER"]); }

  // One message through a new host process, as the agent's user.
  StrictJSONValue Send(const std::string& message) {
    // setpriv switches to the user and, by --init-groups, to the groups the system lists for that
    // user, which is what makes a member a member here. The group is given by the user's name, so
    // a group of that name must exist.
    ChildResult result =
        RunChild("/usr/bin/setpriv",
                 {"--reuid", user_, "--regid", user_, "--init-groups",
                  QUENDLE_NATIVE_HOST_PATH, "chrome-extension://bed/"},
                 {"XDG_RUNTIME_DIR=" + runtime_->path()}, FrameOf(message));
    auto frames = SplitFrames(result.output);
    // The host must answer one message with exactly one frame. gtest's ASSERT macros need a
    // function that returns void, so a failure is recorded here and a default value returned.
    EXPECT_TRUE(frames && frames->size() == 1) << result.error;
    if (!frames || frames->size() != 1) return StrictJSONValue();
    auto parsed = StrictJSON::parse(std::string_view(frames->front()));
    EXPECT_TRUE(parsed.has_value()) << frames->front();
    return parsed ? *parsed : StrictJSONValue();
  }

  // The job's id, to be passed to Follow or put into a cancel request. A reply other than
  // "accepted" is recorded as a failure together with its message.
  std::string StartJob(const std::string& request) {
    StrictJSONValue reply = Send(request);
    EXPECT_EQ(Member(reply, "type"), "accepted") << Member(reply, "message");
    return Member(reply, "job");
  }

  // Appends the new messages to `frames` and moves `cursor` on, so that the next poll asks only
  // for what follows. The result is "running", "finished", or "broken" for a reply without
  // messages.
  std::string Poll(const std::string& job, std::int64_t& cursor,
                   std::vector<StrictJSONValue>& frames) {
    // For job "7" and cursor 3 this sends {"type":"poll","job":"7","cursor":3}.
    StrictJSONValue batch =
        Send(R"({"type":"poll","job":")" + job + R"(","cursor":)" +
             std::to_string(cursor) + "}");
    EXPECT_EQ(Member(batch, "type"), "batch");
    const StrictJSONObject* object = batch.objectValue();
    if (object == nullptr || !object->find("messages")) return "broken";
    for (const auto& frame : *object->find("messages")->arrayValue()) {
      frames.push_back(frame);
    }
    cursor = Integer(batch, "cursor").value_or(cursor);
    return Flag(batch, "finished").value_or(false) ? "finished" : "running";
  }

  // Polls the job until it has finished, or until `until` holds of its
  // newest frame; every frame in order.
  std::vector<StrictJSONValue> Follow(
      const std::string& job,
      const std::function<bool(const StrictJSONValue&)>& until = {}) {
    std::vector<StrictJSONValue> frames;
    // Each call starts from the job's first message, so following a job a second time, as the
    // cancel tests do, does not continue where the first call stopped.
    std::int64_t cursor = 0;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string state = Poll(job, cursor, frames);
      // A finished or broken job returns before `until` is asked, so the frames may be empty or
      // end in something else. Callers that wait for a stage must check the last frame themselves.
      if (state != "running") return frames;
      // Only the newest frame counts: a matching frame with another one behind it in the same
      // batch is passed over.
      if (until && !frames.empty() && until(frames.back())) return frames;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "job " << job << " did not finish";
    return frames;
  }

  // Empty when the job was not accepted, so tests check for that before they look at the last
  // frame.
  std::vector<StrictJSONValue> Job(const std::string& request) {
    const std::string job = StartJob(request);
    return job.empty() ? std::vector<StrictJSONValue>{} : Follow(job);
  }

  // dpkg's own form of the version, read without going through the agent, so it can contradict
  // what the agent reports. For a package dpkg does not know, dpkg-query writes only to its error
  // output and this is "".
  static std::string Installed() {
    return RunCommand(
        {"/usr/bin/dpkg-query", "-W", "-f=${Version}", "quendle-demo"});
  }

  // Set by StartAgent, which must therefore run before the first Send.
  std::string user_;
  std::unique_ptr<TempFolder> runtime_;
  // Declared after the runtime folder so that it is destroyed first: the agent's object is gone
  // before the folder it was started with.
  std::unique_ptr<AgentProcess> agent_;
};

constexpr char kCheck[] = R"({"type":"check","target":"safari"})";
std::string Update(const std::string& current,
                   const std::string& expected = "") {
  std::string request =
      R"({"type":"update","target":"safari","currentVersion":")" + current +
      "\"";
  if (!expected.empty()) request += R"(,"expectedVersion":")" + expected + "\"";
  return request + "}";
}

TEST_F(UpdaterBedTest, CheckReportsBothVersionsAsReleaseVersions) {
  StartMember();
  const auto frames = Job(kCheck);
  ASSERT_EQ(Kinds(frames),
            (std::vector<std::string>{"progress:checking", "check"}));
  const StrictJSONValue& check = frames.back();
  EXPECT_EQ(Member(check, "installedVersion"), kOld);
  EXPECT_EQ(Member(check, "latestVersion"), kNew);
  EXPECT_EQ(Flag(check, "hasUpdate"), true);
  EXPECT_EQ(Flag(check, "recovered"), false);
  EXPECT_EQ(Installed(), kOldDebian) << "a check installs nothing";
}

// Download frames climb to 100 with the bytes and the mirror; then the
// stages in order and "done"; a check afterwards finds nothing newer.
TEST_F(UpdaterBedTest, UpdateRunsItsStagesToDoneAndCheckAgainSeesIt) {
  bed->command({"throttle", "1000000"});  // about 2 s for the 2 MB package
  StartMember();
  const auto frames = Job(Update(kOld, kNew));
  ASSERT_EQ(Kinds(frames),
            (std::vector<std::string>{
                "progress:checking", "progress:downloading",
                "progress:verifying", "progress:installing", "done"}));
  EXPECT_LE(frames.size(), 64u);
  // Below any real percentage, so a first frame at 0 passes, and a run without download frames
  // still fails the check for 100 at the end.
  std::int64_t last_percent = -1;
  int downloads = 0;
  for (const auto& frame : frames) {
    if (Member(frame, "stage") != "downloading") continue;
    ++downloads;
    const auto percent = Integer(frame, "percent");
    const auto received = Integer(frame, "receivedBytes");
    const auto total = Integer(frame, "totalBytes");
    ASSERT_TRUE(percent && received && total);
    EXPECT_GE(*percent, last_percent);
    EXPECT_LE(*received, *total);
    EXPECT_GT(*total, 2'000'000);
    // The host alone, without scheme, port or path.
    EXPECT_EQ(Member(frame, "mirror"), "127.0.0.1");
    last_percent = *percent;
    if (*percent == 100) {
      EXPECT_EQ(*received, *total);
    }
  }
  EXPECT_GE(downloads, 3) << "the throttled download shows its progress";
  EXPECT_EQ(last_percent, 100);
  const StrictJSONValue& done = frames.back();
  EXPECT_EQ(Member(done, "fromVersion"), kOld);
  EXPECT_EQ(Member(done, "toVersion"), kNew);
  EXPECT_EQ(Flag(done, "reloadRecommended"), true);
  EXPECT_EQ(Installed(), kNewDebian);

  const auto again = Job(kCheck);
  ASSERT_EQ(Kinds(again),
            (std::vector<std::string>{"progress:checking", "check"}));
  EXPECT_EQ(Member(again.back(), "installedVersion"), kNew);
  EXPECT_EQ(Member(again.back(), "latestVersion"), kNew);
  EXPECT_EQ(Flag(again.back(), "hasUpdate"), false);
}

TEST_F(UpdaterBedTest, CancelDuringTheDownloadStopsItAndInstallsNothing) {
  bed->command({"throttle", "200000"});  // about 10 s
  StartMember();
  const std::string job = StartJob(Update(kOld));
  // Waiting for more than 0 percent makes sure the cancel arrives while bytes are flowing, not
  // while the download is still being set up.
  const auto frames = Follow(job, [](const StrictJSONValue& frame) {
    return Member(frame, "stage") == "downloading" &&
           Integer(frame, "percent").value_or(0) > 0;
  });
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(Member(frames.back(), "stage"), "downloading");
  const StrictJSONValue cancelled =
      Send(R"({"type":"cancel","job":")" + job + "\"}");
  EXPECT_EQ(Member(cancelled, "type"), "cancelled");
  EXPECT_EQ(Flag(cancelled, "cancelled"), true);
  EXPECT_EQ(Flag(cancelled, "finished"), true);
  // The answer waited for PackageKit's end and the look-up after it; the
  // job's last message says the same.
  const auto rest = Follow(job);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(Member(rest.back(), "code"), "CANCELLED");

  // PackageKit has stopped: a check runs and still sees the old version.
  const auto check = Job(kCheck);
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(Member(check.back(), "installedVersion"), kOld);
  EXPECT_EQ(Flag(check.back(), "hasUpdate"), true);
  EXPECT_EQ(Installed(), kOldDebian);
}

TEST_F(UpdaterBedTest, CancelWhileInstallingIsRefusedAndTheUpdateFinishes) {
  StartMember();
  const std::string job = StartJob(Update(kOld));
  auto frames = Follow(job, [](const StrictJSONValue& frame) {
    return Member(frame, "stage") == "installing";
  });
  ASSERT_FALSE(frames.empty());
  // Guards against an installation that ended between two polls: the last frame would then be
  // "done", and the cancel below would test nothing.
  ASSERT_EQ(Member(frames.back(), "stage"), "installing");
  const StrictJSONValue refused =
      Send(R"({"type":"cancel","job":")" + job + "\"}");
  EXPECT_EQ(Flag(refused, "cancelled"), false);
  EXPECT_EQ(Member(refused, "reason"),
            "the installation can no longer be stopped");
  const auto rest = Follow(job);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(Member(rest.back(), "type"), "done");
  EXPECT_EQ(Installed(), kNewDebian);
}

// Each failure is one error frame that ends the job; nothing changes.
TEST_F(UpdaterBedTest, FailuresEndTheJobWithOneErrorAndChangeNothing) {
  struct Case {
    const char* name;
    // Inside this struct the name hides the global `bed`; the loop below uses both, `bed` for the
    // test bed and `c.bed` for the case's command.
    std::vector<std::string> bed;  // an updater-bed command, or none
    std::string request;
    const char* code;
    bool recoverable;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"installed version differs",
       {},
       Update(kOldDebian),
       "VERSION_MISMATCH",
       false,
       {kOld, kOldDebian}},
      {"update would install another version",
       {},
       Update(kOld, "1.2.0"),
       "VERSION_MISMATCH",
       false,
       {kNew, "1.2.0"}},
      {"repository unreachable",
       {"repo", "off"},
       Update(kOld),
       "DOWNLOAD_FAILED",
       true,
       {}},
      {"damaged download",
       {"repo", "corrupt"},
       Update(kOld),
       "HASH_MISMATCH",
       true,
       {}},
  };
  StartMember();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the repository state of the case before, or "corrupt" would start from a repository
    // that is off. One agent serves all cases, so each also shows that the failed job before it
    // did not block the next.
    bed->command({"repo", "on"});
    if (!c.bed.empty()) bed->command(c.bed);
    const auto frames = Job(c.request);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Kinds(frames).back(), "error");
    const StrictJSONValue& error = frames.back();
    EXPECT_EQ(Member(error, "code"), c.code) << Member(error, "message");
    EXPECT_EQ(Flag(error, "recoverable"), c.recoverable);
    for (const std::string& text : c.mentions) {
      EXPECT_NE(Member(error, "message").find(text), std::string::npos)
          << Member(error, "message");
    }
    int errors = 0;
    // The comparison adds 1 for each error frame. Together with the check of the last frame, this
    // shows that the only error is also the end of the job.
    for (const auto& frame : frames) errors += Member(frame, "type") == "error";
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(Installed(), kOldDebian);
  }
}

TEST_F(UpdaterBedTest, NothingNewerAndNotInstalledAreErrors) {
  StartMember();
  ASSERT_EQ(Member(Job(Update(kOld)).back(), "type"), "done");
  // The installed version is now kNew and must be sent as such; with kOld the job would end in
  // VERSION_MISMATCH before it could report that nothing is newer.
  const auto again = Job(Update(kNew));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(Member(again.back(), "code"), "NO_UPDATE");
  EXPECT_EQ(Installed(), kNewDebian);

  RunCommand({"/usr/bin/dpkg", "--purge", "quendle-demo"});
  for (const std::string& request : {std::string(kCheck), Update(kNew)}) {
    const auto frames = Job(request);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Member(frames.back(), "code"), "PACKAGE_NOT_INSTALLED");
    EXPECT_EQ(Flag(frames.back(), "recoverable"), false);
  }
  EXPECT_EQ(Installed(), "") << "nothing is installed that was not there";
}

TEST_F(UpdaterBedTest, CheckFinishesAnUpdateThatWasCutShortAndSaysSo) {
  // Comes before the agent starts, so the agent meets the half-finished update as something left
  // behind. No update is requested below: the check alone has to bring the package to the new
  // version.
  bed->command({"interrupt"});
  StartMember();
  const auto frames = Job(kCheck);
  ASSERT_FALSE(frames.empty());
  const StrictJSONValue& check = frames.back();
  EXPECT_EQ(Member(check, "type"), "check") << Member(check, "message");
  EXPECT_EQ(Flag(check, "recovered"), true);
  EXPECT_EQ(Member(check, "installedVersion"), kNew);
  EXPECT_EQ(Flag(check, "hasUpdate"), false);
  // dpkg's status is the wanted state, the error flag and the present state. A package that was
  // unpacked but not configured would read "install ok unpacked", so this shows the update was
  // really completed.
  EXPECT_EQ(
      RunCommand({"/usr/bin/dpkg-query", "-W", "-f=${Status}", "quendle-demo"}),
      "install ok installed");
}

TEST_F(UpdaterBedTest, UserOutsideTheGroupIsNotAuthorisedAndNothingChanges) {
  StartAgent(bed->variables["QUENDLE_BED_OUTSIDER"]);
  const auto check = Job(kCheck);
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(Member(check.back(), "type"), "check") << "checking is for all";
  // StartJob still expects "accepted" here: the refusal does not come as the answer to the request
  // but as the job's last frame.
  const auto frames = Job(Update(kOld));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Member(frames.back(), "code"), "NOT_AUTHORIZED");
  EXPECT_EQ(Flag(frames.back(), "recoverable"), false);
  EXPECT_EQ(Installed(), kOldDebian);
}

// What PackageKit lets a member of the group do directly, with pkcon: the
// rule grants updates of the app's installed packages to a newer trusted
// version, and nothing else: no other package, no downgrade, no install.
TEST_F(UpdaterBedTest, TheGroupMayOnlyUpdateTheAppToANewerVersion) {
  const std::string member = bed->variables["QUENDLE_BED_MEMBER"];
  const std::string other = bed->variables["QUENDLE_BED_OTHER_PACKAGE"];
  auto pkcon = [&](const std::vector<std::string>& words) {
    std::vector<std::string> arguments{
        "--reuid",       member,           "--regid", member,
        "--init-groups", "/usr/bin/pkcon", "-p"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return RunChild("/usr/bin/setpriv", arguments, bed->environment, "");
  };
  // A non-zero status alone could also mean an unknown package or a broken download. The text must
  // speak of authentication, on either output, to show that it was the permission that was
  // missing.
  auto refused = [&](const std::vector<std::string>& words) {
    const ChildResult result = pkcon(words);
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE((result.output + result.error).find("authentication"),
              std::string::npos)
        << result.output << result.error;
  };
  // PackageKit's package id is name;version;architecture;data, here
  // "quendle-demo;1.0.0-1;all;local". It names the installed version up to the update below, and
  // an older one after it.
  const std::string old_id =
      "quendle-demo;" + std::string(kOldDebian) + ";all;local";
  EXPECT_EQ(pkcon({"refresh"}).status, 0);
  {
    SCOPED_TRACE("another package");
    refused({"-y", "install", other});
    EXPECT_EQ(RunCommand({"/usr/bin/dpkg-query", "-W", "-f=${Status}", other}),
              "");
  }
  {
    SCOPED_TRACE("the installed version again");
    refused({"-y", "install", old_id});
  }
  const ChildResult update = pkcon({"-y", "update", "quendle-demo"});
  EXPECT_EQ(update.status, 0) << update.output << update.error;
  EXPECT_EQ(Installed(), kNewDebian);
  // Both commands are tried, since a downgrade could be asked for as an install or as an update,
  // and --allow-downgrade keeps pkcon itself from being what stops it.
  for (const char* command : {"install", "update"}) {
    SCOPED_TRACE(std::string("back to the older version with ") + command);
    refused({"-y", "--allow-downgrade", command, old_id});
    EXPECT_EQ(Installed(), kNewDebian);
  }
  // The grant covers updates of an installed package only, so with the package gone the same name
  // has to be refused.
  RunCommand({"/usr/bin/dpkg", "--purge", "quendle-demo"});
  {
    SCOPED_TRACE("the app's package when it is not installed");
    refused({"-y", "install", "quendle-demo"});
    EXPECT_EQ(Installed(), "");
  }
}

// Another user of the same bus, outside the group, sends signals as if
// PackageKit did, on every transaction's path, to all and to every
// connection: the member's check and update go on as if nothing was sent.
TEST_F(UpdaterBedTest, SignalsForgedByAnotherUserChangeNothing) {
  const std::string outsider = bed->variables["QUENDLE_BED_OUTSIDER"];
  SpawnArguments spawn("/usr/bin/setpriv",
                       {"--reuid", outsider, "--regid", outsider,
                        "--init-groups", QUENDLE_BED_FORGER_PATH},
                       bed->environment);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The forger's standard output goes into the pipe. The child closes its reading end, and the
  // parent closes its own writing end right after the spawn.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t forger = -1;
  ASSERT_EQ(posix_spawn(&forger, "/usr/bin/setpriv", &actions, nullptr,
                        spawn.argv(), spawn.envp()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Slows the download to about two seconds, so the forger has a running transaction to send its
  // signals into.
  bed->command({"throttle", "1000000"});
  StartMember();
  const auto check = Job(kCheck);
  const auto update = Job(Update(kOld, kNew));
  const auto again = Job(kCheck);

  ::kill(forger, SIGTERM);
  std::string printed;
  char buffer[64];
  // read returns 0 only once no process holds the writing end. That is why the forger is stopped
  // first and the parent's copy was closed long before; otherwise this loop would wait for ever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ::waitpid(forger, nullptr, 0);
  // Without this the test would pass just as well if the forger had never worked. atoi gives 0
  // when it printed nothing, which fails here too.
  EXPECT_GE(std::atoi(printed.c_str()), 6)
      << "the forger reached too few transactions to tell";

  ASSERT_EQ(Kinds(check),
            (std::vector<std::string>{"progress:checking", "check"}));
  EXPECT_EQ(Member(check.back(), "installedVersion"), kOld);
  EXPECT_EQ(Member(check.back(), "latestVersion"), kNew);
  ASSERT_EQ(Kinds(update),
            (std::vector<std::string>{
                "progress:checking", "progress:downloading",
                "progress:verifying", "progress:installing", "done"}));
  EXPECT_EQ(Member(update.back(), "toVersion"), kNew);
  EXPECT_EQ(Installed(), kNewDebian);
  EXPECT_EQ(Member(again.back(), "installedVersion"), kNew);
  EXPECT_EQ(Flag(again.back(), "hasUpdate"), false);
}

// A transaction that runs past the agent's limit before installing is
// cancelled, and the job ends in one recoverable error.
TEST_F(UpdaterBedTest, ATransactionPastItsLimitIsCancelled) {
  bed->command({"throttle", "20000"});  // about 100 s for the 2 MB package
  StartAgent(bed->variables["QUENDLE_BED_MEMBER"], {},
             {"--transaction-limit", "3", "--cancel-grace", "5"});
  const auto started = std::chrono::steady_clock::now();
  const auto frames = Job(Update(kOld));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Member(frames.back(), "code"), "TIMED_OUT")
      << Member(frames.back(), "message");
  EXPECT_EQ(Flag(frames.back(), "recoverable"), true);
  // Far less than the 100 s the download would need, so the job cannot have ended by simply
  // running its course.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  int errors = 0;
  for (const auto& frame : frames) errors += Member(frame, "type") == "error";
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Installed(), kOldDebian);
}

TEST_F(UpdaterBedTest, NoPackageKitIsARecoverableError) {
  // A folder without a bus socket in it: the address below replaces the bed's own in StartAgent,
  // so the agent finds no system bus to connect to although the bed's daemons are running.
  TempFolder empty;
  StartAgent(bed->variables["QUENDLE_BED_MEMBER"],
             {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + empty.path() + "/bus"});
  const auto frames = Job(kCheck);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Member(frames.back(), "code"), "PACKAGEKIT_UNAVAILABLE");
  EXPECT_EQ(Flag(frames.back(), "recoverable"), true);
}

}  // namespace
}  // namespace quendle::testing
