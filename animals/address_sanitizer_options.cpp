// How AddressSanitizer, which the animal library runs under in the program
// and in every test, treats a request for more memory than it can give. By default it ends the
// process there, so the library's calls could never return the nullptr they
// promise and the program could never say it ran out of memory. Told to give
// null instead, the sanitizer's allocator behaves like the platform's heap, and
// the library's own refusal takes over.
//
// The sanitizer reads these defaults once, at start-up, from any program that
// defines this function; ASAN_OPTIONS in the environment still overrides them.
#include <sanitizer/asan_interface.h>  // the declaration this definition must match

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
