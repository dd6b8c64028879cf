// For tests only: routes the log's lines to a sink of the test's own, which
// sees each format and its arguments unrendered. Thread-safe.
#ifndef QUENDLE_PLATFORM_LOG_LOG_TEST_HELPER_H_
#define QUENDLE_PLATFORM_LOG_LOG_TEST_HELPER_H_

#include <memory>

#include "platform/log/log.h"

namespace quendle::log {

class LogTestHelper {
 public:
  // Routes every later line to `sink` (nullptr: back to syslog). Returns the
  // sink that was installed before, nullptr for syslog.
  static std::shared_ptr<LogSink> SetSink(std::shared_ptr<LogSink> sink);
};

}  // namespace quendle::log

#endif  // QUENDLE_PLATFORM_LOG_LOG_TEST_HELPER_H_
