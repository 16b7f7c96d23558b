// How long a test waits for anything a program owes it: a screen, the taking
// of the bytes sent, its end. A turn takes milliseconds, even on one processor
// shared with busy loops, under strace -f or a sanitizer, so a wait that runs
// out is a fault of the program, and the row that waited fails by name, saying
// what it waited for and what arrived. The live test in Python has the same
// figure, as DEADLINE_SECONDS.
//
// It is the unit deadlines are counted in, not one limit for everything: a
// row whose subject is a time limit, or a wait given a program that never
// does what it waits for, names a shorter deadline of its own, and what
// covers many steps names a whole number of units, as a unit test as a whole
// (three, test_watchdog.h) or a game of hundreds of thousands of turns does.
#ifndef TESTS_SUPPORT_WAIT_DEADLINE_H
#define TESTS_SUPPORT_WAIT_DEADLINE_H

#include <chrono>

inline constexpr std::chrono::seconds wait_deadline(5);

#endif  // TESTS_SUPPORT_WAIT_DEADLINE_H
