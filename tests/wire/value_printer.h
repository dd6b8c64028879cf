// Readable test output for plain values: GoogleTest prints a Value (and so
// a Dictionary or Array of them) as the JSON it stands for.
#ifndef QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_
#define QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_

#include <ostream>

#include "platform/foundation/json_writer.h"
#include "platform/foundation/value.h"

namespace quendle::foundation {

inline void PrintTo(const Value& value, std::ostream* out) {
  std::expected<std::string, JSONWriteError> text = WriteJSONFragment(value);
  *out << (text ? *text : std::string("<not JSON>"));
}

}  // namespace quendle::foundation

#endif  // QUENDLE_TESTS_WIRE_VALUE_PRINTER_H_
