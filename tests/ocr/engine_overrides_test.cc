// The programs' definitions in the engine's place (engine_overrides.cc) save
// only if the engine's calls reach them. The dynamic loader says where each
// call of libtesseract is bound: to the program itself, for every one, or
// a rebuild (-Bsymbolic, another order of libraries) has undone them.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/child_process.h"

namespace quendle {
namespace {

TEST(EngineOverridesTest, TheEngineCallsTheProgramsOwnDefinitions) {
  const char* const symbols[] = {
      "_ZN9tesseract13UnicharAmbigs13LoadUniversalERKNS_10UNICHARSETEPS1_",
      "bmfCreate",
      "GOMP_parallel",
      "GOMP_parallel_sections",
      "GOMP_sections_next",
      "GOMP_sections_end_nowait",
  };
  for (const std::string program :
       {QUENDLE_OCR_WORKER_PATH, QUENDLE_TOOL_PATH}) {
    SCOPED_TRACE(program);
    // Every symbol bound at start, each binding told on standard error.
    const testing::ChildResult run = testing::RunChild(
        program, {"--version"}, {"LD_BIND_NOW=1", "LD_DEBUG=bindings"}, "");
    ASSERT_EQ(run.status, 0);
    for (const char* symbol : symbols) {
      const std::string binding =
          "to " + program + " [0]: normal symbol `" + symbol + "'";
      bool found = false;
      for (std::size_t at = run.error.find(binding);
           at != std::string::npos && !found;
           at = run.error.find(binding, at + 1)) {
        const std::size_t line = run.error.rfind('\n', at);
        found = run.error.substr(line + 1, at - line).find("libtesseract") !=
                std::string::npos;
      }
      EXPECT_TRUE(found) << "libtesseract's " << symbol
                         << " is not bound to the program";
    }
  }
}

}  // namespace
}  // namespace quendle
