// Code that is not the program's own, for the tests of the run-time check
// of hardened code: a library loaded into a signed program with
// LD_PRELOAD. Like a real intruder it hides how it came in, removing the
// variable before the program's main() can see it.
#include <cstdlib>

namespace {

[[gnu::constructor]] void HideThePreload() { unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" int QuendleForeignCode() { return 42; }
