// What `duel` does when its screen cannot be written. A full device is a
// failure the player must hear about: one line on standard error and status 1,
// whichever way the game ends, and the game stops there: nobody plays on
// blind. A reader that goes away, as `| head` does, ends the game quietly
// through SIGPIPE, as it ends every other tool. A file that takes part of the
// screen keeps that part, exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "duel_endless_game.h"
#include "program_row.h"
#include "temporary_file.h"
#include "wait_deadline.h"

namespace {

struct write_error_case {
  std::string_view what;
  std::string input;
  bool input_held_open;  // nothing more comes, but input does not end either
};

TEST(duel_write_error, AFullDeviceIsReportedOnEveryWayOut) {
  const write_error_case cases[] = {
      {"input ends at once", "", false},
      {"input ends after a turn", "\n", false},
      {"the villager wins, inside the end-of-fight check", "a\na\na\n", false},
      {"the demon wins, inside the end-of-fight check", "\n\n\n", false},
      {"a long game that fills the buffer many times over", endless_game(10000), false},
      // A player who types nothing: the lost start screen ends the game.
      {"nothing typed, input held open", "", true},
      {"one move typed, input held open", "s-\n", true},
  };
  for (const write_error_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // Held open or not, the input never keeps the game going: it ends by
    // itself, or fails its row by name at the limit.
    const std::optional<program_run> run = run_row(DUEL_PATH, c.input,
                                                   {.stdout_path = "/dev/full",
                                                    .input_held_open = c.input_held_open,
                                                    .time_limit = wait_deadline});
    if (!run) {
      break;  // it ran to its time limit, and each row after it would as long
    }
    EXPECT_EQ(run->err, "duel: write error: No space left on device\n");
    EXPECT_EQ(run->signal, 0);
    EXPECT_EQ(run->exit_status, 1);
  }
}

// The game stops within a buffer or two of the first write that fails, rather
// than play a long script to its end with nobody seeing it. How far it read
// shows in the offset of the script it shares with the test.
TEST(duel_write_error, ALongScriptIntoAFullDeviceStopsSoonAfterTheFirstFailure) {
  temporary_file script;
  ASSERT_GE(script.fd(), 0);
  const std::string moves = endless_game(200000);
  ASSERT_TRUE(script.write_all(moves));
  ASSERT_EQ(lseek(script.fd(), 0, SEEK_SET), 0);

  const program_run run =
      run_program(DUEL_PATH, "", {.stdout_path = "/dev/full", .stdin_descriptor = script.fd()});
  EXPECT_EQ(run.err, "duel: write error: No space left on device\n");
  EXPECT_EQ(run.exit_status, 1);
  // Standard input's buffer may have read ahead of the turns played, by at
  // most one buffer: far less than the 600,000 bytes of the script. A script
  // that is waiting is played without handing over each screen, so the first
  // failure shows only once the screen's buffer is full, turns into the game.
  constexpr off_t small_part = 65536;
  const off_t read = lseek(script.fd(), 0, SEEK_CUR);
  EXPECT_GT(read, 0);
  EXPECT_LT(read, small_part);
}

// A file that takes only part of the screen, as one at the size limit of a
// process does: the write that reaches the limit is cut short, the next fails.
// The file holds exactly the start of the screen, and the game ends with the
// failure, after that part.
TEST(duel_write_error, TheScreenAFileTookIsItsStartAndTheFailureFollows) {
  temporary_file script;
  ASSERT_GE(script.fd(), 0);
  ASSERT_TRUE(script.write_all(endless_game(1000)));
  const temporary_file whole;
  ASSERT_GE(whole.fd(), 0);
  const program_run unlimited =
      run_program(DUEL_PATH, "", {.stdout_path = whole.path(), .stdin_path = script.path()});
  ASSERT_EQ(unlimited.exit_status, 0);
  // 20 blocks of 512 bytes, two and a half screen buffers; a process past the
  // limit is sent SIGXFSZ, which the test ignores and the game inherits.
  constexpr std::size_t limit = std::size_t{20} * 512;
  const std::string screen = whole.text();
  ASSERT_GT(screen.size(), limit);
  signal(SIGXFSZ, SIG_IGN);
  const temporary_file part;
  ASSERT_GE(part.fd(), 0);
  const program_run limited =
      run_program("/bin/sh", "",
                  {.arguments = {"-c", "ulimit -f 20 && exec \"$0\"", DUEL_PATH},
                   .stdout_path = part.path(),
                   .stdin_path = script.path()});
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(limited.err, "duel: write error: File too large\n");
  EXPECT_EQ(limited.exit_status, 1);
  EXPECT_EQ(part.text(), screen.substr(0, limit));
}

TEST(duel_write_error, AClosedPipeEndsTheGameQuietlyBySigpipe) {
  // Read the first screens, then go away like `head` does.
  constexpr std::size_t read_before_going = 8192;
  const program_run run =
      run_program(DUEL_PATH, endless_game(100000), {.stdout_read_limit = read_before_going});
  EXPECT_EQ(run.out.size(), read_before_going) << "the game ended before its reader";
  // Ended by the signal, not by an exit of its own.
  EXPECT_EQ(run.exit_status, -1);
  EXPECT_EQ(run.signal, SIGPIPE) << "exit status " << run.exit_status;
  EXPECT_EQ(run.err, "");
}

}  // namespace
