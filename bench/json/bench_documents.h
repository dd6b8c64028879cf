// The documents the JSON benchmark parses, built deterministically so that
// every run and every parser sees the same bytes.
#ifndef QUENDLE_BENCH_JSON_BENCH_DOCUMENTS_H_
#define QUENDLE_BENCH_JSON_BENCH_DOCUMENTS_H_

#include <string>

namespace quendle::bench {

// A bridge request of about 16 KB: the request members and a long list of
// small records, mostly short ASCII keys and values.
std::string BridgeRequestDocument();

// An agent reply of about 256 KB: a "batch" envelope of 64 status frames
// whose texts are long and hold some non-ASCII characters and escapes.
std::string AgentReplyDocument();

// A document whose deepest values sit 31 containers down.
std::string DeepDocument();

}  // namespace quendle::bench

#endif  // QUENDLE_BENCH_JSON_BENCH_DOCUMENTS_H_
