#include "platform/log/log.h"

#include <syslog.h>

#include <mutex>
#include <vector>

#include "platform/log/log_test_helper.h"

namespace quendle::log {
namespace {

constexpr std::string_view kPrivatePlaceholder = "%@";
constexpr std::string_view kPublicPlaceholder = "%{public}@";
constexpr std::string_view kRedacted = "<private>";

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink>& InstalledSink() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

void WriteToSyslog(std::string_view format,
                   std::span<const std::string> arguments) {
  const std::string line = RenderForSystemLog(format, arguments);
  // syslog opens its connection on first use, so a process that never logs
  // never pays for it.
  syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace

std::string RenderForSystemLog(std::string_view format,
                               std::span<const std::string> arguments) {
  std::string line;
  line.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("%%")) {
      line.push_back('%');
      i += 2;
    } else if (rest.starts_with(kPublicPlaceholder)) {
      if (next < arguments.size()) {
        line.append(arguments[next]);
      } else {
        line.append(kRedacted);
      }
      ++next;
      i += kPublicPlaceholder.size();
    } else if (rest.starts_with(kPrivatePlaceholder)) {
      line.append(kRedacted);
      ++next;
      i += kPrivatePlaceholder.size();
    } else {
      line.push_back(format[i]);
      ++i;
    }
  }
  return line;
}

void Log(std::string_view format,
         std::initializer_list<std::string_view> arguments) {
  const std::vector<std::string> texts(arguments.begin(), arguments.end());
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = InstalledSink();
  }
  if (sink) {
    sink->write(format, texts);
  } else {
    WriteToSyslog(format, texts);
  }
}

std::shared_ptr<LogSink> LogTestHelper::SetSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  std::shared_ptr<LogSink> previous = std::move(InstalledSink());
  InstalledSink() = std::move(sink);
  return previous;
}

}  // namespace quendle::log
