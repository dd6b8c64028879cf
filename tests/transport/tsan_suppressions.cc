// OpenSSL is not built with ThreadSanitizer: its own locks and atomics are
// invisible to the sanitizer, so its internal bookkeeping while several
// connections verify signatures at once is reported as races. Accesses
// from inside libcrypto are left out; our code is still fully checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so.3\n";
}
