#include "bench/json/bench_documents.h"

#include <cstdint>
#include <string>

namespace quendle::bench {
namespace {

std::string Hex(std::uint64_t seed, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    text.push_back(kDigits[seed >> 60]);
  }
  return text;
}

// About `length` bytes of prose: mostly ASCII, with accented letters, CJK,
// an emoji and a few escapes, as agent messages carry them.
std::string Prose(int seed, std::size_t length) {
  static const char* const kWords[] = {"update",
                                       "downloading",
                                       "verifying",
                                       "signature",
                                       "mirror",
                                       "t\xC3\xA9l\xC3\xA9"
                                       "chargement",
                                       "\\\"quoted\\\"",
                                       "\xE6\x9B\xB4\xE6\x96\xB0",
                                       "package",
                                       "installed",
                                       "Gr\xC3\xB6\xC3\x9F"
                                       "e",
                                       "line\\nbreak",
                                       "\xE2\x9C\x93",
                                       "\xF0\x9F\x98\x80",
                                       "bytes",
                                       "\\u00e9t\\u00e9",
                                       "checksum",
                                       "release",
                                       "channel",
                                       "safari"};
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string text;
  std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  while (text.size() < length) {
    state = state * 1103515245u + 12345u;
    if (!text.empty()) text.push_back(' ');
    text.append(kWords[(state >> 16) % kCount]);
  }
  return text;
}

std::string Frame(int i) {
  const std::string detail = "\"detail\":\"" + Prose(i, 3870) + "\"";
  switch (i % 5) {
    case 0:
      return "{\"type\":\"progress\",\"stage\":\"downloading\",\"mirror\":\"" +
             Prose(i + 100, 60) + "\",\"percent\":" + std::to_string(i % 101) +
             ",\"receivedBytes\":" + std::to_string(1048576LL * i) +
             ",\"totalBytes\":73400320," + detail + "}";
    case 1:
      return "{\"type\":\"check\",\"target\":\"safari\",\"hasUpdate\":true,"
             "\"recovered\":false,\"installedVersion\":\"2.4.1\","
             "\"latestVersion\":\"2.5.0\"," +
             detail + "}";
    case 2:
      return "{\"type\":\"done\",\"target\":\"safari\",\"toVersion\":\"2.5.0\","
             "\"fromVersion\":\"2.4.1\",\"reloadRecommended\":true," +
             detail + "}";
    case 3:
      return "{\"type\":\"error\",\"code\":\"UPDATER_UNAVAILABLE\","
             "\"message\":\"" +
             Prose(i + 200, 400) + "\",\"recoverable\":true," + detail + "}";
    default:
      return "{\"type\":\"pong\",\"updaterVersion\":\"2.5.0\",\"targets\":"
             "[\"safari\",\"chromium\",\"chromiumWindows\"]," +
             detail + "}";
  }
}

std::string DeepChain(int chain, int levels) {
  std::string text;
  for (int level = 0; level < levels; ++level) {
    text += "{\"level\":" + std::to_string(level) + ",\"label\":\"chain " +
            std::to_string(chain) + " level " + std::to_string(level) +
            "\",\"items\":[1,-22,333,\"x\",true,null],\"next\":";
  }
  text += "null";
  text.append(static_cast<std::size_t>(levels), '}');
  return text;
}

}  // namespace

std::string BridgeRequestDocument() {
  std::string text =
      "{\"type\":\"update\",\"target\":\"safari\",\"currentVersion\":\"2.4.1\","
      "\"expectedVersion\":\"2.5.0\",\"profile\":\"" +
      Hex(1, 64) + "\",\"job\":\"" + Hex(2, 32) +
      "\",\"cursor\":17,\"records\":[";
  for (int i = 0; text.size() < 16 * 1024 - 120; ++i) {
    if (i > 0) text.push_back(',');
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"entry-" +
            std::to_string(i) +
            "\",\"enabled\":" + (i % 3 == 0 ? "false" : "true") +
            ",\"weight\":" + std::to_string(-37 * i) + ",\"tags\":[\"" +
            Hex(i, 6) + "\",null]}";
  }
  text += "]}";
  return text;
}

std::string AgentReplyDocument() {
  std::string text = "{\"type\":\"batch\",\"job\":\"" + Hex(3, 32) +
                     "\",\"cursor\":4096,\"messages\":[";
  for (int i = 0; i < 64; ++i) {
    if (i > 0) text.push_back(',');
    text += Frame(i);
  }
  text += "]}";
  return text;
}

std::string DeepDocument() {
  // A top-level array of chains of 29 nested objects: the items of the
  // innermost objects are 31 containers down, the most the limit allows
  // for a value inside an array.
  std::string text = "[";
  for (int chain = 0; chain < 12; ++chain) {
    if (chain > 0) text.push_back(',');
    text += DeepChain(chain, 29);
  }
  text += "]";
  return text;
}

}  // namespace quendle::bench
