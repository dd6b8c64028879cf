// quendle-tool json [FILE]: checks a file (standard input without FILE)
// with the bridge's strict JSON reader. A value that passes is printed as
// compact JSON with sorted keys; a failure prints the reader's reason.
// Exit status 0 when strict, 1 when not, 2 when the input cannot be read.
#include <cstdio>
#include <span>
#include <string>

#include "json/strict_json.h"
#include "platform/foundation/json_writer.h"
#include "subcommand.h"

namespace {

int RunJSON(std::span<char* const> args) {
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: quendle-tool json [FILE]\n");
    return 2;
  }
  std::string contents;
  if (!quendle::tool::ReadInput(args.empty() ? "" : args[0], contents)) {
    return 2;
  }
  auto value = quendle::StrictJSON::parse(std::string_view(contents));
  if (!value) {
    std::printf("%s\n", value.error().description().c_str());
    return 1;
  }
  auto text = quendle::foundation::WriteJSONFragment(value->foundationObject());
  if (!text) {
    // Every strict value is plain JSON, so this means a fault of ours.
    std::fprintf(stderr, "quendle-tool: cannot write the value as JSON\n");
    return 2;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

QUENDLE_SUBCOMMAND("json", "json [FILE]", RunJSON);
