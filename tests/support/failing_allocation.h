// A stand-in for the programs' heap that the tests can tell to fail: the Nth
// allocation from now fails, either once or for good. It also counts the blocks
// still held, so a test can prove that a failing call gave back what it took.
#ifndef TESTS_SUPPORT_FAILING_ALLOCATION_H
#define TESTS_SUPPORT_FAILING_ALLOCATION_H

#include <cstddef>

enum class failure_mode {
  once,          // only the chosen allocation fails
  keep_failing,  // the chosen allocation and every later one fail
};

// Makes allocation number `n` (1 is the next one) fail in the given mode.
void fail_allocation(std::size_t n, failure_mode mode);
// Lets every allocation succeed again and restarts the count.
void stop_failing();
// Allocations asked for since the last fail_allocation or stop_failing.
[[nodiscard]] std::size_t allocations_asked();
// True once the chosen allocation has been refused.
[[nodiscard]] bool failure_happened();
// Blocks handed out and not yet given back, over the whole run.
[[nodiscard]] std::size_t blocks_held();

// The heap operations the stand-ins forward to once they have counted.
[[nodiscard]] void* counted_allocate(std::size_t bytes);
[[nodiscard]] void* counted_reallocate(void* block, std::size_t bytes);
void counted_release(void* block);

// Runs `operation` with allocation N failing for N = 1, 2, ... until a run
// sees no failure, calling `check(n, failed)` after each run. Returns how many
// runs it took, the last one being the run that succeeded.
template <typename Operation, typename Check>
std::size_t sweep_allocation_failures(failure_mode mode, Operation operation, Check check) {
  for (std::size_t n = 1;; ++n) {
    fail_allocation(n, mode);
    operation();
    const bool failed = failure_happened();
    stop_failing();
    check(n, failed);
    if (!failed) {
      return n;
    }
  }
}

#endif  // TESTS_SUPPORT_FAILING_ALLOCATION_H
