// Start-up of `duel` when memory runs out: each of the allocations that make
// the gun, the villager and the demon is made to fail in turn. A game that
// cannot build its fighters must say so and fail, releasing what it made; the
// test build ends with status 70 when a block is still held at exit.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "duel_expected_screen.h"
#include "program_row.h"

namespace {

constexpr std::size_t most_allocations = 10;  // far more than three records need

// How the game ended with allocation `n` failing, or nothing once the row
// has failed for a game the runner had to stop.
[[nodiscard]] std::optional<program_run> start_with_failure(std::size_t n, std::string_view mode,
                                                            std::string_view input) {
  run_options options;
  options.environment = {{"FAIL_ALLOCATION", std::to_string(n)},
                         {"FAIL_ALLOCATION_MODE", std::string(mode)}};
  return run_row(DUEL_FAILING_PATH, input, options);
}

TEST(duel_startup_memory, EachFailingAllocationEndsTheGameWithAnError) {
  for (const std::string_view mode : {"once", "keep_failing"}) {
    SCOPED_TRACE(std::string(mode));
    std::size_t n = 1;
    for (; n <= most_allocations; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      const std::optional<program_run> run = start_with_failure(n, mode, "");
      if (!run) {
        return;  // it ran to its time limit, and each row after it would as long
      }
      if (run->exit_status == 0) {
        // Allocation n was never asked for: the game started normally.
        EXPECT_EQ(run->out, screen::start());
        EXPECT_EQ(run->err, "");
        break;
      }
      EXPECT_EQ(run->exit_status, 1) << run->err;
      EXPECT_EQ(run->err, "duel: out of memory\n");
      // No panel of a half-built fight is drawn.
      EXPECT_EQ(run->out, screen::clear);
    }
    EXPECT_EQ(n, 4U) << "the gun, the villager and the demon are one allocation each";
  }
}

// The same build, with no failure asked for, releases everything on both ways
// out of the game: the fight being over, and input ending.
TEST(duel_startup_memory, NothingIsLeftHeldOnEitherWayOut) {
  for (const std::string_view input : {"a\na\na\n", "\n\n\n", "a\n", ""}) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const std::optional<program_run> run = run_row(DUEL_FAILING_PATH, input);
    if (!run) {
      break;  // it ran to its time limit, and each row after it would as long
    }
    EXPECT_EQ(run->exit_status, 0) << run->err;
    EXPECT_EQ(run->err, "");
  }
}

}  // namespace
