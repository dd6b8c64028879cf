// Readable test output: GoogleTest prints a Value (and so a Dictionary or
// Array of them) as the JSON it stands for, and a WireFailure as its reply.
#ifndef QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_
#define QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_

#include <ostream>

#include "platform/foundation/json_writer.h"
#include "platform/foundation/value.h"
#include "wire/wire_failure.h"

namespace quendle::foundation {

inline void PrintTo(const Value& value, std::ostream* out) {
  std::expected<std::string, JSONWriteError> text = WriteJSONFragment(value);
  *out << (text ? *text : std::string("<not JSON>"));
}

}  // namespace quendle::foundation

namespace quendle {

inline void PrintTo(const WireFailure& failure, std::ostream* out) {
  *out << failure.data();
}

}  // namespace quendle

#endif  // QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_
