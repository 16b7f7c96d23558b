// Lets a whole program run with one of its allocations failing, for the
// start-up sweeps: FAIL_ALLOCATION=N picks the allocation, and
// FAIL_ALLOCATION_MODE=keep_failing makes every later one fail as well.
// At exit, a block still held is a leak: it is reported on standard error and
// the status becomes 70, whatever the program meant to return.
// Linked only into the test builds of the programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failing_allocation.h"

namespace {

void check_nothing_held() {
  if (blocks_held() != 0) {
    std::fprintf(stderr, "leak: %zu blocks still held at exit\n", blocks_held());
    std::_Exit(70);
  }
}

struct plan_from_environment {
  plan_from_environment() noexcept {
    std::atexit(check_nothing_held);
    const char* const n = std::getenv("FAIL_ALLOCATION");
    if (n == nullptr) {
      return;
    }
    const char* const mode = std::getenv("FAIL_ALLOCATION_MODE");
    const bool keep = mode != nullptr && std::strcmp(mode, "keep_failing") == 0;
    fail_allocation(std::strtoull(n, nullptr, 10),
                    keep ? failure_mode::keep_failing : failure_mode::once);
  }
};

const plan_from_environment plan_at_start;

}  // namespace
