// A unit test that never returns, with the watchdog that every in-process unit
// test has (test_watchdog.cpp is linked in), its limit cut short to a moment:
// run_program_test runs it to see the watchdog name the test and end it. It
// is not a test of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "test_watchdog.h"

namespace {

// Set before any test starts, when the watchdog takes its limit.
const bool limit_cut_short = [] {
  test_watchdog::limit = std::chrono::milliseconds(200);
  return true;
}();

// Should no watchdog end it, it ends a minute later, by SIGALRM.
TEST(stuck_unit_test, NeverReturns) {
  alarm(60);
  for (;;) {
    pause();
  }
}

}  // namespace
