// A library of code that is not a program's own (foreign_code_library.cc),
// for the tests of the run-time check of hardened code, placed where an
// ordinary user could have put it.
#ifndef QUENDLE_TESTS_SUPPORT_FOREIGN_CODE_H_
#define QUENDLE_TESTS_SUPPORT_FOREIGN_CODE_H_

#include <string>

namespace quendle::security::testing {

// Copies the library into a new folder `folder`/user that belongs to an
// ordinary user (nobody, when the tests run as root) and returns the
// copy's path; empty when it cannot be made.
std::string ForeignCodeIn(const std::string& folder);

}  // namespace quendle::security::testing

#endif  // QUENDLE_TESTS_SUPPORT_FOREIGN_CODE_H_
