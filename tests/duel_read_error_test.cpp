// What `duel` does when its standard input cannot be read. That is not the end
// of input, which ends the game quietly with status 0: the player must hear
// that the game could not go on, in one line on standard error, after the
// screen it did write, and the status is 1. Both builds of the game
// (duel_game_builds.h) are held to this.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

#include "duel_expected_screen.h"
#include "duel_game_builds.h"
#include "run_program.h"

namespace {

class duel_read_error : public testing::TestWithParam<game_build> {};

struct read_error_case {
  std::string_view what;
  std::string stdin_path;   // empty: standard input is closed
  std::string stdout_path;  // empty: standard output is collected
  bool merged;              // standard error goes where standard output goes, as `2>&1`
  std::string_view err;     // every line on standard error, in order
};

const std::string start_screen = std::string(screen::clear) + screen::panels({}, {});

TEST_P(duel_read_error, AnInputThatCannotBeReadIsReportedAfterTheStartScreen) {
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
    const program_run run = run_program(GetParam().path, "",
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

// A pipe left non-blocking by whoever started the game, holding what the
// player has sent so far. The test keeps the write end, so input never ends:
// once the pipe is empty, the next read fails with EAGAIN.
class non_blocking_input {
 public:
  non_blocking_input() {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
      read_end_ = ends[0];
      write_end_ = ends[1];
    }
  }
  ~non_blocking_input() {
    if (read_end_ >= 0) {
      close(read_end_);
      close(write_end_);
    }
  }
  non_blocking_input(const non_blocking_input&) = delete;
  non_blocking_input& operator=(const non_blocking_input&) = delete;

  // The end the game reads, or -1 when the pipe could not be made.
  [[nodiscard]] int read_end() const { return read_end_; }

  // Sends `bytes`, which fit in the pipe at once; false unless all went in.
  [[nodiscard]] bool send(std::string_view bytes) const {
    return write(write_end_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // The bytes sent that nobody has read yet.
  [[nodiscard]] int unread() const {
    int count = -1;
    return ioctl(read_end_, FIONREAD, &count) == 0 ? count : -1;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

struct cut_short_case {
  std::string_view what;
  std::string_view sent;  // everything the pipe ever holds
  std::string out;        // every screen the game must show
};

// A read that fails part-way through a line hands back the part it has; the
// player never finished that command, so playing it ("No such action", or a
// move of its own) would be a turn nobody asked for.
TEST_P(duel_read_error, ACommandCutShortByAReadErrorIsNotPlayed) {
  // "s-" at Near steps back to Far, and the demon chases the villager back.
  const std::string stepped_back =
      std::string(screen::clear) + std::string(screen::blue) + std::string(screen::reset) +
      std::string(screen::red) + "The demon Cyberdemon is chasing you.\n" +
      std::string(screen::reset) + screen::panels({}, {}) + std::string(screen::prompt);
  const cut_short_case cases[] = {
      {"`s` of `s-`, the rest never sent", "s", start_screen},
      {"`z` of `z+`, the rest never sent", "z", start_screen},
      {"a whole line, then `s` of the next", "s-\ns", start_screen + stepped_back},
  };
  for (const cut_short_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const non_blocking_input input;
    ASSERT_GE(input.read_end(), 0);
    ASSERT_TRUE(input.send(c.sent));
    const program_run run =
        run_program(GetParam().path, "", {.stdin_descriptor = input.read_end()});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "duel: read error: Resource temporarily unavailable\n");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    // The game took the cut-short command from the pipe: it read it, and
    // dropped it.
    EXPECT_EQ(input.unread(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(build, duel_read_error, testing::ValuesIn(game_builds), game_build_name);

}  // namespace
