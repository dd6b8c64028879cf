#include "extension/agent_client_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace quendle
