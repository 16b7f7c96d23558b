// Linked into the test programs that carry AddressSanitizer: their leak check
// at exit runs unless a tracer holds the process, which the check cannot work
// under (being_traced.h). Untraced, every leak still fails the run; traced, the
// tests' counting heap still finds a block left held.
#include <sanitizer/lsan_interface.h>  // the declaration this definition must match

#include "being_traced.h"

extern "C" __attribute__((used)) int __lsan_is_turned_off() { return being_traced() ? 1 : 0; }
