// How long a test waits for anything a program owes it: a screen, the taking
// of the bytes sent, its end. A turn takes milliseconds, even on one processor
// shared with busy loops, under strace -f or a sanitizer, so a wait that runs
// out is a fault of the program, and the row that waited fails by name, saying
// what it waited for and what arrived. The live test in Python has the same
// figure, as DEADLINE_SECONDS.
#ifndef TESTS_SUPPORT_WAIT_DEADLINE_H
#define TESTS_SUPPORT_WAIT_DEADLINE_H

#include <chrono>

inline constexpr std::chrono::seconds wait_deadline(5);

#endif  // TESTS_SUPPORT_WAIT_DEADLINE_H
