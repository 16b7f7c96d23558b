#include "failing_allocation.h"

#include <cstdlib>

namespace {

// The test seam's own state: the one place where tests reach into the heap.
struct failure_plan {
  std::size_t asked;    // allocations asked for since the plan was set
  std::size_t fail_at;  // which one fails; 0 for none
  failure_mode mode;    // once, or from then on
  bool happened;        // whether a failure has been handed out
  std::size_t held;     // live blocks
};

failure_plan plan = {0, 0, failure_mode::once, false, 0};

// Counts one allocation and tells whether it is to fail.
bool next_fails() {
  ++plan.asked;
  if (plan.fail_at == 0) {
    return false;
  }
  const bool fails =
      plan.mode == failure_mode::once ? plan.asked == plan.fail_at : plan.asked >= plan.fail_at;
  if (fails) {
    plan.happened = true;
  }
  return fails;
}

}  // namespace

void fail_allocation(std::size_t n, failure_mode mode) {
  plan.asked = 0;
  plan.fail_at = n;
  plan.mode = mode;
  plan.happened = false;
}

void stop_failing() { fail_allocation(0, failure_mode::once); }

std::size_t allocations_asked() { return plan.asked; }

bool failure_happened() { return plan.happened; }

std::size_t blocks_held() { return plan.held; }

void* counted_allocate(std::size_t bytes) {
  if (next_fails()) {
    return nullptr;
  }
  void* const block = std::malloc(bytes);
  if (block != nullptr) {
    ++plan.held;
  }
  return block;
}

void* counted_reallocate(void* block, std::size_t bytes) {
  if (next_fails()) {
    return nullptr;
  }
  void* const moved = std::realloc(block, bytes);
  if (moved != nullptr && block == nullptr) {
    ++plan.held;
  }
  return moved;
}

void counted_release(void* block) {
  if (block != nullptr) {
    --plan.held;
  }
  std::free(block);
}
