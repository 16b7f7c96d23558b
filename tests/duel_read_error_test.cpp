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
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "duel_expected_screen.h"
#include "process_view.h"
#include "program_row.h"
#include "screen_from_a_file.h"
#include "temporary_file.h"
#include "wait_deadline.h"
#include "watched_process.h"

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
// which the test shares with it, and the test sends through the other end.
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
  explicit piece_by_piece_input(input_kind kind) : kind_(kind) {
    if (kind == input_kind::pipe) {
      std::array<int, 2> ends{};
      if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
      }
      return;
    }
    const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) {
      close(controller);
      return;
    }
    const int terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (terminal < 0 || tcgetattr(terminal, &settings) != 0) {
      close(controller);
      close(terminal);
      return;
    }
    if (kind == input_kind::terminal) {
      // A line at a time, as typed, with nothing echoed back to the test.
      settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      read_end_ = terminal;
      write_end_ = controller;
    } else {
      // What the game reads is what the terminal's programs write, byte for
      // byte.
      cfmakeraw(&settings);
      read_end_ = controller;
      write_end_ = terminal;
    }
    if (tcsetattr(terminal, TCSANOW, &settings) != 0 ||
        (kind != input_kind::terminal_far_end && !make_non_blocking(read_end_))) {
      close(controller);
      close(terminal);
      read_end_ = write_end_ = -1;
    }
  }
  ~piece_by_piece_input() {
    close(read_end_);
    close(write_end_);
  }
  piece_by_piece_input(const piece_by_piece_input&) = delete;
  piece_by_piece_input& operator=(const piece_by_piece_input&) = delete;

  // The end the game reads, or -1 when the input could not be made.
  [[nodiscard]] int read_end() const { return read_end_; }

  // Sends `bytes`, which fit in the input at once; false unless all went in.
  [[nodiscard]] bool send(std::string_view bytes) const {
    return write(write_end_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Ends the input: whatever the game reads after the bytes sent is its end,
  // or on the far end of a terminal, a read error.
  void end() {
    if (kind_ == input_kind::terminal) {
      static_cast<void>(send("\x04"));  // ^D at the start of a line
      return;
    }
    close(write_end_);
    write_end_ = -1;
  }

  // The bytes sent that nobody has read yet.
  [[nodiscard]] int unread() const { return ::unread(read_end_); }

  // The flags of the open file the game shares, or -1.
  [[nodiscard]] int flags() const { return fcntl(read_end_, F_GETFL); }

 private:
  input_kind kind_;
  int read_end_ = -1;
  int write_end_ = -1;
};

// What the game reads, and whether it is stopped and continued at each wait.
struct how_played {
  input_kind input;
  bool stopped = false;
};

struct piece_by_piece_case {
  std::string_view what;
  how_played how;
  std::vector<std::string> pieces;  // as play_piece_by_piece sends them
  std::vector<std::string> shown;   // the screen at each wait: all of it so far
  std::string out;                  // every screen the game must show
};

// How a game fed piece by piece went.
struct piece_by_piece_game {
  std::optional<program_run> run;  // nothing when the runner had to stop it
  std::string out;                 // its whole standard output
  std::vector<std::string> shown;  // its standard output at each wait
  int flags_before = -1;           // the shared file's flags, before the game
  int flags_after = -1;            // and after it
  int unread = -1;                 // what the game left unread
  // The wait that gave up, what it waited for and what the test saw then;
  // empty while none did.
  std::string gave_up;
  bool ran_out = false;  // that wait ran to its deadline, the game still there
};

// The bytes process `pid` has read, by its own count, or 0.
[[nodiscard]] std::int64_t bytes_read_by(pid_t pid) {
  const std::optional<io_counts> counts = io_of(pid);
  return counts ? counts->read_bytes : 0;
}

// Sends the game the pieces of `c` after the first, which it had before it
// started: each once the game has taken every byte before it and sleeps,
// waiting for more, with its screen at that wait in `game.shown`; then ends
// the input, once the game sleeps after the last. With `c.how.stopped`, the
// game is stopped and continued at each wait. At the first wait that gives
// up, `game.gave_up` says which, and the game is killed.
void feed(const piece_by_piece_case& c, piece_by_piece_input& input, const temporary_file& screen,
          const watched_process& watched, piece_by_piece_game& game) {
  const auto give_up = [&](const std::string& what, std::string_view expected_screen) {
    game.gave_up = waited_for(what) + ": " + std::to_string(input.unread()) +
                   " bytes unread at the test's end of the input; on the screen, " +
                   arrived_of(screen.text(), expected_screen) + "; " + watched.doing();
    game.ran_out = !has_ended(watched.pid());
    watched.kill_it();
  };
  if (!watched.started()) {
    give_up("the game to start", c.shown.front());
    return;
  }
  for (std::size_t next = 0; next < c.pieces.size(); ++next) {
    const std::string& piece = c.pieces[next];
    const std::string named =
        "piece " + std::to_string(next + 1) + ", " + testing::PrintToString(piece);
    // A terminal hands the bytes written at one end to the other a moment
    // later, so nothing unread may mean nothing there yet: the game's own
    // count of the bytes it has read says it took them.
    std::int64_t must_have_read = 0;
    if (next > 0) {
      must_have_read = bytes_read_by(watched.pid()) + static_cast<std::int64_t>(piece.size());
      if (!input.send(piece)) {
        give_up("the input to take " + named, c.shown[next]);
        return;
      }
    }
    if (!watched.wait_for([&] {
          return input.unread() == 0 && bytes_read_by(watched.pid()) >= must_have_read;
        })) {
      give_up("the game to take " + named, c.shown[next]);
      return;
    }
    if (!watched.asleep()) {
      give_up("the game to wait for more once it had taken " + named, c.shown[next]);
      return;
    }
    // Asleep, the game has handed over all it will until more comes.
    game.shown.push_back(screen.text());
    if (c.how.stopped && !watched.stop_and_continue()) {
      give_up("the game to show stopped by SIGSTOP once it had taken " + named, c.shown[next]);
      return;
    }
  }
  input.end();
  if (!watched.ended()) {
    give_up("the game to end once its input had ended", c.out);
  }
}

// Plays the pieces of `c` through an input of its kind: the first before the
// game starts, and each other by `feed`.
piece_by_piece_game play_piece_by_piece(const piece_by_piece_case& c) {
  piece_by_piece_game game;
  piece_by_piece_input input(c.how.input);
  const temporary_file screen;
  if (input.read_end() < 0 || screen.fd() < 0 || !input.send(c.pieces.front())) {
    ADD_FAILURE() << "the input or the screen file could not be made";
    return game;
  }
  // The game starts once the first piece has reached its end of the input.
  const auto first_size = static_cast<int>(c.pieces.front().size());
  if (!wait_until([&] { return input.unread() == first_size; }, [] { return false; })) {
    game.gave_up = waited_for("the first piece to reach the game's end of the input") + ": " +
                   std::to_string(input.unread()) + " of its " + std::to_string(first_size) +
                   " bytes there";
    game.ran_out = true;
    return game;
  }
  game.flags_before = input.flags();
  std::atomic<pid_t> pid{0};
  std::jthread sender([&](std::stop_token stop) {
    const watched_process watched(pid, std::move(stop));
    feed(c, input, screen, watched, game);
  });
  // Each wait of the sender gives up within wait_deadline and kills the game
  // then: this limit is only a backstop.
  game.run = run_row(DUEL_PATH, "",
                     {.stdout_path = screen.path(),
                      .stdin_descriptor = input.read_end(),
                      .started = [&pid](pid_t started) { pid.store(started); },
                      .time_limit = 2 * wait_deadline});
  sender.request_stop();
  sender.join();
  game.out = screen.text();
  game.flags_after = input.flags();
  game.unread = input.unread();
  return game;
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

// Checks a game fed piece by piece against its row. False once a wait of the
// row ran to its deadline: the rows after it would each wait as long, and the
// table stops there.
[[nodiscard]] bool expect_game(const piece_by_piece_game& game, const piece_by_piece_case& c,
                               std::string_view err, int exit_status) {
  if (!game.gave_up.empty()) {
    ADD_FAILURE() << game.gave_up;
  }
  if (game.ran_out || !game.run) {
    return false;  // when the runner stopped the game, it has said so
  }
  EXPECT_EQ(game.out, c.out);
  EXPECT_EQ(game.run->err, err);
  EXPECT_EQ(game.run->signal, 0);
  EXPECT_EQ(game.run->exit_status, exit_status);
  // The screen the game had handed over by each time it waited.
  EXPECT_EQ(game.shown, c.shown);
  // The file is shared with whoever started the game: it keeps its flags.
  EXPECT_EQ(game.flags_after, game.flags_before);
  EXPECT_EQ(game.unread, 0);
  return true;
}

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
    if (!expect_game(play_piece_by_piece(c), c, "", 0)) {
      break;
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
    if (!expect_game(play_piece_by_piece(c), c, "duel: read error: Input/output error\n", 1)) {
      break;
    }
  }
}

}  // namespace
