#include "extension/agent_client_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace quendle {
namespace {

// Without its module every operation still completes once, at once, as
// unavailable with the module named; the reason is reported once.
TEST(AgentClientModule, MissingModuleFailsEveryOperation) {
  std::vector<std::string> diagnostics;
  BridgeClientFactory factory =
      MakeAgentClientModuleFactory("/nonexistent/libquendle_agent_client.so",
                                   [&diagnostics](std::string_view line) {
                                     diagnostics.emplace_back(line);
                                   });
  std::vector<BridgeClientResult> results;
  auto record = [&results](BridgeClientResult result) {
    results.push_back(std::move(result));
  };
  auto first = factory();
  first->ping(record);
  first->start({}, std::string(64, 'a'), record);
  auto second = factory();
  second->poll(std::string(32, 'b'), 0, std::string(64, 'a'), record);
  second->cancel(std::string(32, 'b'), std::string(64, 'a'), record);

  ASSERT_EQ(results.size(), 4u);
  for (const BridgeClientResult& result : results) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), BridgeClientError::Kind::unavailable);
    EXPECT_NE(result.error().message().find(
                  "/nonexistent/libquendle_agent_client.so"),
              std::string::npos);
  }
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("the updater bridge is unavailable"),
            std::string::npos);
}

// A load that failed (the module was not there yet, as for a process out
// of descriptors) is tried again: a later client gets the module's client,
// which reaches out for the agent rather than naming the module.
TEST(AgentClientModule, AFailedLoadIsTriedAgain) {
  testing::TempFolder folder;
  const std::string module = folder.path() + "/libquendle_agent_client.so";
  int diagnostics = 0;
  BridgeClientFactory factory = MakeAgentClientModuleFactory(
      module, [&diagnostics](std::string_view) { ++diagnostics; });
  auto message = [&factory] {
    std::promise<BridgeClientResult> result;
    factory()->poll("job", -1, "profile", [&result](BridgeClientResult r) {
      result.set_value(std::move(r));
    });
    return result.get_future().get();
  };
  const BridgeClientResult missing = message();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find(module), std::string::npos);

  ASSERT_EQ(symlink(QUENDLE_AGENT_CLIENT_MODULE, module.c_str()), 0);
  const BridgeClientResult loaded = message();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            BridgeClientError::protocolError("cursor is negative"));
  EXPECT_EQ(diagnostics, 1);
}

}  // namespace
}  // namespace quendle
