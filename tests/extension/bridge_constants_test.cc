/*
 * Checks the names composed from the team and app identifiers, the sharing of composed names
 * between threads, and the install paths below a home folder.
 */
#include "extension/bridge_constants.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quendle {
namespace {

// Expected names are built from the same two settings, so the test holds for other identifiers
// too; only the team's length of ten is fixed.
TEST(BridgeConstants, IdentitiesAreComposedFromTheBuildSettings) {
  const std::string team(BridgeConstants::teamIdentifier);
  const std::string app(BridgeConstants::appBundleIdentifier);
  EXPECT_EQ(team.size(), 10u);
  EXPECT_EQ(BridgeConstants::appGroup(), team + "." + app);
  EXPECT_EQ(BridgeConstants::serviceName(), team + "." + app + ".updater");
  EXPECT_EQ(BridgeConstants::launchAgentPlistName(),
            BridgeConstants::serviceName() + ".plist");
  EXPECT_EQ(BridgeConstants::extensionBundleIdentifier(), app + ".Extension");
  EXPECT_EQ(BridgeConstants::agentBundleIdentifier(), app + ".updater.agent");
  EXPECT_EQ(BridgeConstants::updaterBundleIdentifier(), app + ".updater");
}

// Compares addresses and not texts: every caller must get a reference to the same stored string.
// Even indexes read one name and odd ones the other, and each thread writes only its own element,
// so no lock is needed.
TEST(BridgeConstants, ConcurrentFirstReadsComposeOneValue) {
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = i % 2 ? &BridgeConstants::launchAgentPlistName()
                      : &BridgeConstants::serviceName();
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i % 2 ? &BridgeConstants::launchAgentPlistName()
                             : &BridgeConstants::serviceName());
  }
}

// The flag marks a folder: true for the app bundle, false for the executable inside it. A home
// given with a trailing slash must lead to the same URL, without a doubled slash.
TEST(BridgeConstants, InstallLayoutMarksFolders) {
  const foundation::FileURL home("/home/ada", true);
  const std::string base =
      "/home/ada/Library/Application Support/Quendle/updater/"
      "QuendleUpdaterAgent.app";
  EXPECT_EQ(BridgeConstants::agentURL(home), foundation::FileURL(base, true));
  EXPECT_EQ(
      BridgeConstants::updaterURL(home),
      foundation::FileURL(base + "/Contents/MacOS/quendle-updater", false));
  EXPECT_EQ(BridgeConstants::agentURL(foundation::FileURL("/home/ada/", true)),
            foundation::FileURL(base, true));
}

}  // namespace
}  // namespace quendle
