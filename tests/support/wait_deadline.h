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

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>

inline constexpr std::chrono::seconds wait_deadline(5);

// A deadline in words for a message: "<N> s", or "<N> ms" for one shorter
// than a second or not a whole number of them.
[[nodiscard]] inline std::string deadline_in_words(std::chrono::milliseconds within) {
  const bool whole_seconds = within.count() % 1000 == 0;
  std::string said = std::to_string(whole_seconds ? within.count() / 1000 : within.count());
  said += whole_seconds ? " s" : " ms";
  return said;
}

// How long poll() may wait: until `deadline`, and not at all once it has
// passed, so that the look at the clock after poll finds the deadline reached.
[[nodiscard]] inline int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

#endif  // TESTS_SUPPORT_WAIT_DEADLINE_H
