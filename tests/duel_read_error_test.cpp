// What `duel` does when its standard input cannot be read. That is not the end
// of input, which ends the game quietly with status 0: the player must hear
// that the game could not go on, in one line on standard error, after the
// screen it did write, and the status is 1. Nor is an input left non-blocking
// that has nothing yet: the game waits for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "duel_expected_screen.h"
#include "live_game.h"
#include "process_view.h"
#include "program_row.h"
#include "screen_from_a_file.h"
#include "temporary_file.h"

namespace {

struct read_error_case {
  std::string_view what;
  std::string stdin_path;   // empty: standard input is closed
  std::string stdout_path;  // empty: standard output is collected
  bool merged;              // standard error goes where standard output goes, as `2>&1`
  std::string_view err;     // every line on standard error, in order
};

const std::string start_screen = screen::start();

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
    const std::optional<program_run> run = run_row(DUEL_PATH, "",
                                                   {.stdout_path = c.stdout_path,
                                                    .stderr_into_stdout = c.merged,
                                                    .stdin_path = c.stdin_path,
                                                    .stdin_closed = c.stdin_path.empty()});
    if (!run) {
      break;  // it ran to its time limit, and each row after it would as long
    }
    const std::string screen_seen = c.stdout_path.empty() ? start_screen : "";
    if (c.merged) {
      EXPECT_EQ(run->out, screen_seen + std::string(c.err));
      EXPECT_EQ(run->err, "");
    } else {
      EXPECT_EQ(run->out, screen_seen);
      EXPECT_EQ(run->err, c.err);
    }
    EXPECT_EQ(run->signal, 0);
    EXPECT_EQ(run->exit_status, 1);
  }
}

// The input of a game that arrives piece by piece. The game reads `read_end`,
// which the test shares with it, and the test sends through the other end,
// which it hands over to the game's handle.
enum class input_kind : std::uint8_t {
  pipe,                           // a pipe left non-blocking; its end is the writer closing it
  terminal,                       // a terminal left non-blocking, a line at a time, which hands
                                  // over nothing before the line end: each piece is empty or
                                  // ends a line; ended by ^D
  terminal_far_end,               // the far end of a terminal (a terminal emulator's), blocking:
                                  // the game reads what is written to the terminal; its end is
                                  // the terminal closing
  terminal_far_end_non_blocking,  // the same, left non-blocking
};

class piece_by_piece_input {
 public:
  explicit piece_by_piece_input(input_kind kind) {
    if (kind == input_kind::pipe) {
      std::array<int, 2> ends{};
      if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_ = descriptor(ends[0]);
        write_end_ = descriptor(ends[1]);
      }
      return;
    }
    descriptor controller(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!controller.open() || grantpt(controller.fd()) != 0 || unlockpt(controller.fd()) != 0) {
      return;
    }
    descriptor terminal(open(ptsname(controller.fd()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (!terminal.open() || tcgetattr(terminal.fd(), &settings) != 0) {
      return;
    }
    if (kind == input_kind::terminal) {
      // A line at a time, as typed, with nothing echoed back to the test.
      settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    } else {
      // What the game reads is what the terminal's programs write, byte for
      // byte.
      cfmakeraw(&settings);
    }
    if (tcsetattr(terminal.fd(), TCSANOW, &settings) != 0) {
      return;
    }
    if (kind == input_kind::terminal) {
      read_end_ = std::move(terminal);
      write_end_ = std::move(controller);
    } else {
      read_end_ = std::move(controller);
      write_end_ = std::move(terminal);
    }
    if (kind != input_kind::terminal_far_end && !make_non_blocking(read_end_.fd())) {
      read_end_.close_now();
    }
  }

  // The end the game reads, or -1 when the input could not be made.
  [[nodiscard]] int read_end() const { return read_end_.fd(); }

  // The end the test sends through, handed over to the game's handle, which
  // ends the input there: with ^D at a terminal, else by closing it.
  [[nodiscard]] int hand_over_write_end() { return write_end_.release(); }

  // The flags of the open file the game shares, or -1.
  [[nodiscard]] int flags() const { return fcntl(read_end_.fd(), F_GETFL); }

 private:
  descriptor read_end_;
  descriptor write_end_;
};

// What the game reads, and whether it is stopped and continued at each wait.
struct how_played {
  input_kind input;
  bool stopped = false;
};

struct piece_by_piece_case {
  std::string_view what;
  how_played how;
  std::vector<std::string> pieces;  // the first before the game starts, each other at a wait
  std::vector<std::string> shown;   // the screen at each wait: all of it so far
  std::string out;                  // every screen the game must show
};

// Plays the pieces of `c` through an input of its kind: the first is there
// before the game starts, and each other is sent once the game has taken every
// byte before it and sleeps, waiting for more; with `c.how.stopped`, the game
// is stopped and continued at each wait; then the input ends, once the game
// sleeps after the last. The screen the game had handed over by each wait, the
// flags of the input it shares while it waits there and once it has ended,
// and how it ended must be the row's. False once a wait has given up: the
// game has been killed, and the table stops there.
[[nodiscard]] bool expect_played_piece_by_piece(const piece_by_piece_case& c, std::string_view err,
                                                int exit_status) {
  piece_by_piece_input input(c.how.input);
  const temporary_file screen;
  if (input.read_end() < 0 || screen.fd() < 0) {
    ADD_FAILURE() << "the input or the screen file could not be made";
    return false;
  }
  const int flags = input.flags();
  live_game game(DUEL_PATH, {.input = input.read_end(),
                             .output = screen.fd(),
                             .keys = input.hand_over_write_end(),
                             .typed_first = c.pieces.front()});
  // What the test saw when a wait gave up, with the screen expected then.
  const auto gave_up = [&](std::size_t next) {
    ADD_FAILURE() << "piece " << next + 1 << ", " << testing::PrintToString(c.pieces[next]) << ": "
                  << game.failure() << "; on the screen, "
                  << arrived_of(screen.text(), c.shown[next]);
    return false;
  };
  std::vector<std::string> shown;
  for (std::size_t next = 0; next < c.pieces.size(); ++next) {
    if ((next > 0 && !game.send(c.pieces[next])) || !game.taken() || !game.asleep()) {
      return gave_up(next);
    }
    // Asleep, the game has handed over all it will until more comes, and
    // waits with the file it shares as whoever shares it left it.
    shown.push_back(screen.text());
    EXPECT_EQ(input.flags(), flags) << "the game changed its input's flags while it waited, at "
                                    << "piece " << next + 1;
    if (c.how.stopped) {
      if (!game.stop()) {
        return gave_up(next);
      }
      game.go_on();
    }
  }
  game.end_input();
  const std::optional<game_exit> end = game.exit();
  if (!end) {
    ADD_FAILURE() << "once the input had ended: " << game.failure() << "; on the screen, "
                  << arrived_of(screen.text(), c.out);
    return false;
  }
  EXPECT_EQ(screen.text(), c.out);
  EXPECT_EQ(game.errors(), err);
  EXPECT_EQ(end->signal, 0);
  EXPECT_EQ(end->exit_status, exit_status);
  EXPECT_EQ(shown, c.shown);
  // The file is shared with whoever started the game: it keeps its flags.
  EXPECT_EQ(input.flags(), flags);
  EXPECT_EQ(game.untaken(), 0);
  return true;
}

// The turns of the rows below, from the start of a game.
namespace turn {

// "s-" steps back from `distance`, and the demon chases the villager back
// there.
std::string stepped_back(std::string_view distance) {
  return screen::turn("", screen::chase, {.distance = distance}, {});
}

// Anything else at Near: the demon closes in.
const std::string unknown_at_near =
    screen::turn(screen::no_such_action, screen::chase, {.distance = "Close"}, {});

}  // namespace turn

// An input left non-blocking that has nothing yet is not at its end, nor
// unreadable: the game waits for the rest of the command, keeps the part it
// has, and plays the command just as if it had come at once.
TEST(duel_read_error, ACommandThatArrivesAfterAWaitIsPlayedWhole) {
  const std::string start = start_screen;
  const std::string back = turn::stepped_back("Near");
  const std::string& unknown = turn::unknown_at_near;
  const piece_by_piece_case cases[] = {
      {"`s`, then `-` and the line end",
       {input_kind::pipe},
       {"s", "-\n"},
       {start, start + back},
       start + back},
      {"nothing, then `s-` and the line end",
       {input_kind::pipe},
       {"", "s-\n"},
       {start, start + back},
       start + back},
      {"`s`, `-` and the line end, one at a time",
       {input_kind::pipe},
       {"s", "-", "\n"},
       {start, start, start + back},
       start + back},
      {"`s-` with no line end, then the end of input",
       {input_kind::pipe},
       {"s-"},
       {start},
       start + back},
      // What the buffer holds whole is played before the game waits for more.
      {"two whole lines at once",
       {input_kind::pipe},
       {"s-\ns-\n"},
       {start + back + back},
       start + back + back},
      {"a whole line and `s`, then `-` and the line end",
       {input_kind::pipe},
       {"s-\ns", "-\n"},
       {start + back, start + back + back},
       start + back + back},
      // The zero byte ends the command, and the rest of its line goes with it.
      {"`s-`, a zero byte and `x`, then `yz` and the line end",
       {input_kind::pipe},
       {std::string("s-\0x", 4), "yz\n"},
       {start, start + back},
       start + back},
      {"`s` and a zero byte, then `-` and the line end",
       {input_kind::pipe},
       {std::string("s\0", 2), "-\n"},
       {start, start + unknown},
       start + unknown},
      // 1023 characters are one command; what follows them is the next.
      {"1000 characters, then 23 more and `s-` and the line end",
       {input_kind::pipe},
       {std::string(1000, 'x'), std::string(23, 'x') + "s-\n"},
       {start, start + unknown + turn::stepped_back("Close")},
       start + unknown + turn::stepped_back("Close")},
      // 1023 characters alone are a whole command, played at once; 1022 are
      // not, and the game waits for more.
      {"1023 characters, then `s-` and the line end",
       {input_kind::pipe},
       {std::string(1023, 'x'), "s-\n"},
       {start + unknown, start + unknown + turn::stepped_back("Close")},
       start + unknown + turn::stepped_back("Close")},
      {"1022 characters, then one more and `s-` and the line end",
       {input_kind::pipe},
       {std::string(1022, 'x'), "xs-\n"},
       {start, start + unknown + turn::stepped_back("Close")},
       start + unknown + turn::stepped_back("Close")},
      {"nothing at a terminal, then `s-` and the line end",
       {input_kind::terminal},
       {"", "s-\n"},
       {start, start + back},
       start + back},
      // Stopped and continued while it waits, the game waits on as before.
      {"`s`, then `-` and the line end, the game stopped and continued in its poll",
       {input_kind::pipe, true},
       {"s", "-\n"},
       {start, start + back},
       start + back},
      {"nothing at a terminal, then `s-`, the game stopped and continued in its poll",
       {input_kind::terminal, true},
       {"", "s-\n"},
       {start, start + back},
       start + back},
  };
  for (const piece_by_piece_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    std::string input;
    for (const std::string& piece : c.pieces) {
      input += piece;
    }
    // A half command played at a wait would show as a turn of its own.
    EXPECT_EQ(screen_from_a_file(DUEL_PATH, input), c.out) << "the same input from a file";
    if (!expect_played_piece_by_piece(c, "", 0)) {
      break;  // a wait gave up: each row after it would wait as long
    }
  }
}

// A read that fails part-way through a line takes the part it has with it;
// the player never finished that command, so playing it ("No such action", or
// a move of its own) would be a turn nobody asked for. Here the failure is
// the one Linux gives the reader of the far end of a terminal once the
// terminal has closed, after what was written to it.
TEST(duel_read_error, ACommandCutShortByAReadErrorIsNotPlayed) {
  const std::string start = start_screen;
  const std::string back = turn::stepped_back("Near");
  const piece_by_piece_case cases[] = {
      {"`s` of `s-`, the rest never sent", {input_kind::terminal_far_end}, {"s"}, {start}, start},
      {"`s` of `s-`, the game stopped and continued in its read, the rest never sent",
       {input_kind::terminal_far_end, true},
       {"s"},
       {start},
       start},
      {"`s` of `s-`, then a wait, the rest never sent",
       {input_kind::terminal_far_end_non_blocking},
       {"s"},
       {start},
       start},
      {"a whole line and `s` of the next, then a wait",
       {input_kind::terminal_far_end_non_blocking},
       {"s-\ns"},
       {start + back},
       start + back},
  };
  for (const piece_by_piece_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    if (!expect_played_piece_by_piece(c, "duel: read error: Input/output error\n", 1)) {
      break;  // a wait gave up: each row after it would wait as long
    }
  }
}

}  // namespace
