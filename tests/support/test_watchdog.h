// A deadline for each in-process test as a whole. A call under test that
// never returns, a send that tries again for ever or a read that spins at the
// end of its input, cannot be woken from outside the way a separate program
// can be killed: so once a test has run three times wait_deadline (the unit
// every deadline here is counted in), far past any wait of its own, this
// watchdog names the test on standard error and ends the test program with
// status 1, and CTest fails that test by name in seconds rather than at its
// own limit. A test program has it by linking test_watchdog.cpp.
#ifndef TESTS_SUPPORT_TEST_WATCHDOG_H
#define TESTS_SUPPORT_TEST_WATCHDOG_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wait_deadline.h"

namespace test_watchdog {

// How long each test may run. A program may set a limit of its own before its
// first test starts, as the watchdog's own test does, to see it act at once.
inline std::atomic<std::chrono::milliseconds> limit{3 * wait_deadline};

// What the watching thread reads. Plain atomics, which nothing destroys, so
// that the thread may go on looking while the test program ends.
inline std::atomic<const testing::TestInfo*> running{nullptr};  // the test, or none
inline std::atomic<std::int64_t> deadline{0};                   // steady clock, in nanoseconds

// Straight to the descriptor: the test's own thread may hold any lock.
inline void say(const char* text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) {
    return;  // nowhere left to say it
  }
}

[[nodiscard]] inline std::int64_t now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

[[noreturn]] inline void watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const testing::TestInfo* const test = running.load();
    if (test != nullptr && now() >= deadline.load() && test == running.load()) {
      say(test->test_suite_name());
      say(".");
      say(test->name());
      say(" has not ended within its limit of ");
      say(deadline_in_words(limit.load()).c_str());
      say(": a call under test never returned\n");
      std::_Exit(EXIT_FAILURE);
    }
  }
}

class listener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    deadline = now() + std::chrono::nanoseconds(limit.load()).count();
    running = &test;
    if (!started_) {
      started_ = true;
      std::thread(watch).detach();
    }
  }
  void OnTestEnd(const testing::TestInfo& /*test*/) override { running = nullptr; }

  bool started_ = false;
};

}  // namespace test_watchdog

#endif  // TESTS_SUPPORT_TEST_WATCHDOG_H
