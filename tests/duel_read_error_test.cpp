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
  bool merged;              // standard error goes where standard output goes, as `2>&1`
  std::string_view err;     // every line on standard error, in order
};

const std::string start_screen = std::string(screen::clear) + screen::panels({}, {});

TEST(duel_read_error, AnInputThatCannotBeReadIsReportedAfterTheStartScreen) {
  const read_error_case cases[] = {
      {"standard input a directory", "/", "", false, "duel: read error: Is a directory\n"},
      {"standard input closed", "", "", false, "duel: read error: Bad file descriptor\n"},
      {"standard output full as well", "/", "/dev/full", false,
       "duel: read error: Is a directory\nduel: write error: No space left on device\n"},
      // `duel < / > log 2>&1`: the line comes after the screen in the log.
      {"both outputs in one log", "/", "", true, "duel: read error: Is a directory\n"},
  };
  for (const read_error_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const program_run run = run_program(DUEL_PATH, "",
                                        {.stdout_path = c.stdout_path,
                                         .stderr_into_stdout = c.merged,
                                         .stdin_path = c.stdin_path,
                                         .stdin_closed = c.stdin_path.empty()});
    const std::string screen_seen = c.stdout_path.empty() ? start_screen : "";
    if (c.merged) {
      EXPECT_EQ(run.out, screen_seen + std::string(c.err));
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, screen_seen);
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
  }
}

}  // namespace
