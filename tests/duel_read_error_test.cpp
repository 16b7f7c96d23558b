// What `duel` does when its standard input cannot be read. That is not the end
// of input, which ends the game quietly with status 0: the player must hear
// that the game could not go on, in one line on standard error, after the
// screen it did write, and the status is 1.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "duel_expected_screen.h"
#include "run_program.h"

namespace {

struct read_error_case {
  std::string_view what;
  std::string stdin_path;   // empty: standard input is closed
  std::string stdout_path;  // empty: standard output is collected
  std::string_view out;
  std::string_view err;
};

const std::string start_screen = std::string(screen::clear) + screen::panels({}, {});

TEST(duel_read_error, AnInputThatCannotBeReadIsReportedAfterTheStartScreen) {
  const read_error_case cases[] = {
      {"standard input a directory", "/", "", start_screen, "duel: read error: Is a directory\n"},
      {"standard input closed", "", "", start_screen, "duel: read error: Bad file descriptor\n"},
      {"standard output full as well", "/", "/dev/full", "",
       "duel: read error: Is a directory\nduel: write error: No space left on device\n"},
  };
  for (const read_error_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    run_options options;
    options.stdin_path = c.stdin_path;
    options.stdin_closed = c.stdin_path.empty();
    options.stdout_path = c.stdout_path;
    const program_run run = run_program(DUEL_PATH, "", options);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
  }
}

}  // namespace
