// The system log: one call per event, a constant format with "%@"
// placeholders and one text argument for each.
//
// Lines go to syslog at the default (notice) level. As in the platform's
// unified log, every dynamic argument is private by default: the system log
// shows "<private>" in its place, so identifiers never land there in the
// clear. An argument marked "%{public}@" is shown as it is.
//
// Tests replace the sink (log_test_helper.h) to see the format and the
// arguments unrendered.
// All functions are thread-safe; a sink may be called from any thread.
#ifndef QUENDLE_PLATFORM_LOG_LOG_H_
#define QUENDLE_PLATFORM_LOG_LOG_H_

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quendle::log {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(std::string_view format,
                     std::span<const std::string> arguments) = 0;
};

// Writes one line with the default log object at the default level.
void Log(std::string_view format,
         std::initializer_list<std::string_view> arguments);

// The line as the system log shows it: "%@" becomes "<private>",
// "%{public}@" the argument, "%%" a percent sign. Placeholders without an
// argument render as "<private>" too; extra arguments are dropped.
std::string RenderForSystemLog(std::string_view format,
                               std::span<const std::string> arguments);

}  // namespace quendle::log

#endif  // QUENDLE_PLATFORM_LOG_LOG_H_
