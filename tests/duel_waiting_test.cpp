// How `duel` waits on a screen and an input that whoever shares them left
// non-blocking: for room on a screen that takes nothing, and for a command on
// an input that has nothing yet. Either wait sleeps in poll until its own
// descriptor is ready, so that a game nobody can see, or that nobody plays,
// uses no processor meanwhile: not even while the player types ahead on a
// terminal stopped with Ctrl-S. The bytes of a game that spins, or that wakes
// now and then to try again, are as right as those of one that waits: only
// the game's read and write calls while it waits, as /proc/<pid>/io counts
// them, show the difference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "duel_endless_game.h"
#include "process_view.h"
#include "program_row.h"
#include "raw_terminal.h"
#include "screen_from_a_file.h"
#include "transcript_difference.h"
#include "wait_deadline.h"
#include "watched_process.h"

namespace {

// How long a waiting game is watched, and the most read and write calls it
// may make meanwhile: the call that met the wait may fall within the moment.
// A game that tries again without waiting makes thousands in that moment, and
// one that wakes every 50 ms to try again about twenty, whatever the load.
constexpr std::chrono::milliseconds moment(1000);
constexpr std::int64_t most_calls_in_a_wait = 2;

// The player's winning line from the start of a fight, or from any number of
// steps back: the game ends by itself once it is played.
constexpr std::string_view winning_line = "a\na\na\n";

// The player's moves typed before the game starts: steps back, each a turn
// that leaves the fight as it was.
const std::string typed_ahead = endless_game(3);

enum class wiring : std::uint8_t {
  terminal,  // one terminal, in raw mode, is input and screen
  pipes,     // a pipe for the input and one for the screen
};

// The game's input and screen, both left non-blocking, and the test's ends
// of them: where the player types, and where the screen arrives.
class game_ends {
 public:
  explicit game_ends(wiring how) : how_(how) {
    if (how == wiring::terminal) {
      int outer = -1;
      int inner = -1;
      const bool opened = open_raw_terminal(outer, inner);
      keyboard_ = screen_ = outer;
      game_input_ = game_output_ = inner;
      made_ = opened && make_non_blocking(inner);
      return;
    }
    std::array<int, 2> input{-1, -1};
    std::array<int, 2> output{-1, -1};
    made_ = pipe2(input.data(), O_CLOEXEC) == 0 && pipe2(output.data(), O_CLOEXEC) == 0;
    game_input_ = input[0];
    keyboard_ = input[1];
    screen_ = output[0];
    game_output_ = output[1];
    made_ = made_ && make_non_blocking(game_input_) && make_non_blocking(game_output_);
  }
  ~game_ends() {
    close(keyboard_);
    close(game_input_);
    if (how_ == wiring::pipes) {
      close(screen_);
      close(game_output_);
    }
  }
  game_ends(const game_ends&) = delete;
  game_ends& operator=(const game_ends&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] int game_input() const { return game_input_; }
  [[nodiscard]] int game_output() const { return game_output_; }
  [[nodiscard]] int screen() const { return screen_; }

  // Types `text`, which fits in the input at once; false unless all went in.
  [[nodiscard]] bool type(std::string_view text) const {
    return write(keyboard_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The bytes typed that the game has not taken yet.
  [[nodiscard]] int untaken() const { return unread(game_input_); }

  // Leaves the screen with no room before the game starts: a terminal
  // stopped, as Ctrl-S stops it, or a pipe that holds all it can already,
  // as one whose reader has fallen behind does. Gives what waits there for
  // the reader, or nothing when it could not be done.
  [[nodiscard]] std::optional<std::string> leave_no_room() const {
    if (how_ == wiring::terminal) {
      return tcflow(game_output_, TCOOFF) == 0 ? std::optional<std::string>("") : std::nullopt;
    }
    return fill_pipe(game_output_);
  }

  // Lets a stopped terminal go on, as Ctrl-Q does; a pipe needs only its
  // reader.
  [[nodiscard]] bool give_room() const {
    return how_ == wiring::pipes || tcflow(game_output_, TCOON) == 0;
  }

  // The flags of the files the game shares, or -1.
  [[nodiscard]] int input_flags() const { return fcntl(game_input_, F_GETFL); }
  [[nodiscard]] int output_flags() const { return fcntl(game_output_, F_GETFL); }

 private:
  wiring how_;
  bool made_ = false;
  int keyboard_ = -1;
  int screen_ = -1;
  int game_input_ = -1;
  int game_output_ = -1;
};

// What the test saw of one wait.
struct watched_wait {
  std::int64_t calls = -1;  // read and write calls over the moment; -1 when not watched
  std::int64_t ticks = -1;  // clock ticks of processor time over the moment
  char state = 0;           // the game's state at the end of the moment
};

// The game's read and write calls, with its processor time, over one moment
// of its wait; with `stopped`, it is stopped by SIGSTOP halfway through and
// continued, as a shell's job can be, which must not wake the wait either.
// Gives the failure, or "".
[[nodiscard]] std::string watch(const watched_process& watched, bool stopped, watched_wait& seen) {
  const pid_t pid = watched.pid();
  const std::optional<io_counts> before = io_of(pid);
  const std::optional<std::int64_t> ticks_before = cpu_ticks_of(pid);
  std::string failure;
  if (stopped) {
    std::this_thread::sleep_for(moment / 2);
    if (!watched.stop_and_continue()) {
      failure = waited_for("the game to show stopped by SIGSTOP") + ": " + watched.doing();
    }
    std::this_thread::sleep_for(moment / 2);
  } else {
    std::this_thread::sleep_for(moment);
  }
  const std::optional<io_counts> after = io_of(pid);
  const std::optional<std::int64_t> ticks_after = cpu_ticks_of(pid);
  seen.state = state_of(pid);
  if (!before || !after || !ticks_before || !ticks_after) {
    return "the game had gone before the end of the moment";
  }
  seen.calls = after->read_calls + after->write_calls - before->read_calls - before->write_calls;
  seen.ticks = *ticks_after - *ticks_before;
  return failure;
}

struct waiting_case {
  std::string name;
  wiring how;
  bool stopped;  // the game stopped and continued in each wait

  friend void PrintTo(const waiting_case& shown, std::ostream* out) { *out << shown.name; }
};

// How a row's game went, as the test that drives it saw.
struct waiting_game {
  watched_wait for_room;
  watched_wait for_a_command;
  std::string shown;    // everything that arrived on the screen while the game ran
  std::string failure;  // the first step that did not go as it should, by name, or ""
};

// Reads what has arrived on the screen through `fd` into `shown`, waiting a
// little for it; whether anything came.
[[nodiscard]] bool take_screen(int fd, std::string& shown) {
  pollfd readable = {fd, POLLIN, 0};
  std::array<char, 65536> piece{};
  if (poll(&readable, 1, 10) <= 0 || (readable.revents & POLLIN) == 0) {
    return false;
  }
  const ssize_t got = read(fd, piece.data(), piece.size());
  if (got <= 0) {
    return false;
  }
  shown.append(piece.data(), static_cast<std::size_t>(got));
  return true;
}

// Drives the game `pid` through its two waits: watches it wait for room on
// its full or stopped screen, with the moves typed ahead; lets the screen go
// and reads it until the game has played them all, then watches it wait for
// a command; types the winning line and reads the screen to the game's end.
// Each step has the deadline; the first one missed ends the drive.
class game_driver {
 public:
  game_driver(const waiting_case& row, const game_ends& ends, const std::atomic<pid_t>& pid,
              std::string_view at_the_wait, std::string_view whole)
      : row_(row), ends_(ends), pid_(pid), at_the_wait_(at_the_wait), whole_(whole) {}

  void drive(const std::stop_token& stop) {
    const watched_process watched(pid_, stop);
    if (!watched.started()) {
      game_.failure = waited_for("the game to start") + ": " + watched.doing();
      return;
    }
    const pid_t pid = watched.pid();
    // The screen has had no room since before the game started.
    if (!watched.wait_for([pid] { return met_an_output_with_no_room(pid); })) {
      game_.failure = waited_for("the game to meet its full screen") + ": " + writes_of(pid) +
                      "; " + watched.doing();
      return;
    }
    if (fail_on(watch(watched, row_.stopped, game_.for_room), "waiting for room") ||
        fail_on(ends_.give_room() ? "" : "tcflow failed", "letting the screen go on")) {
      return;
    }
    if (!read_screen_until(at_the_wait_, watched, stop, "the moves typed ahead")) {
      return;
    }
    if (!watched.wait_for([this] { return ends_.untaken() == 0; })) {
      game_.failure = waited_for("the game to take all the moves typed ahead") + ": " +
                      std::to_string(ends_.untaken()) + " bytes of them untaken; " +
                      watched.doing();
      return;
    }
    if (fail_on(watch(watched, row_.stopped, game_.for_a_command), "waiting for a command") ||
        fail_on(ends_.type(winning_line) ? "" : "the winning line could not be typed",
                "typing the winning line")) {
      return;
    }
    static_cast<void>(read_screen_until(whole_, watched, stop, "the winning line"));
  }

  [[nodiscard]] const waiting_game& game() const { return game_; }

 private:
  // Reads the screen until it holds `expected` whole, within the deadline; a
  // screen that departs from it, or stops short, fails the drive. Once the
  // test stops the drive, the game has ended: what it wrote is read all the
  // same, until nothing more comes.
  [[nodiscard]] bool read_screen_until(std::string_view expected, const watched_process& watched,
                                       const std::stop_token& stop, const char* after) {
    bool took = false;  // whether the last look found anything
    static_cast<void>(wait_until(
        [&] {
          took = take_screen(ends_.screen(), game_.shown);
          return game_.shown.size() >= expected.size() ||
                 std::string_view(game_.shown) != expected.substr(0, game_.shown.size());
        },
        [&] { return !took && stop.stop_requested(); }));
    if (game_.shown == expected) {
      return true;
    }
    game_.failure = waited_for(std::string("the screen after ") + after) + "; " + watched.doing() +
                    "; what arrived:\n" + transcript::difference(expected, game_.shown);
    return false;
  }

  // Takes the failure `failure` of the step `step`, if there is one.
  [[nodiscard]] bool fail_on(const std::string& failure, const char* step) {
    if (failure.empty()) {
      return false;
    }
    game_.failure = std::string(step) + ": " + failure;
    return true;
  }

  const waiting_case& row_;
  const game_ends& ends_;
  const std::atomic<pid_t>& pid_;
  std::string_view at_the_wait_;
  std::string_view whole_;
  waiting_game game_;
};

// How long a row's game may take in all: its two moments, and the steps of
// the drive, each of which takes milliseconds.
constexpr std::chrono::milliseconds game_limit = 2 * moment + 2 * wait_deadline;

void expect_a_wait(const watched_wait& seen, std::string_view what) {
  EXPECT_GE(seen.calls, 0) << what << ": not watched";
  EXPECT_LE(seen.calls, most_calls_in_a_wait)
      << what << ", the game made " << seen.calls << " read and write calls in " << moment.count()
      << " ms and used " << seen.ticks << " clock ticks of processor time (state '"
      << (seen.state == 0 ? '?' : seen.state) << "' at the end): it did not sleep in its wait";
}

class a_waiting_game : public testing::TestWithParam<waiting_case> {};

// The screen has no room from before the game starts, so that not even the
// start screen goes out, while the moves typed ahead wait in the input: the
// game waits for room, and only for room. Once the screen has room, it plays
// them and waits for a command; the winning line then ends the game.
TEST_P(a_waiting_game, SleepsInEachWaitThenPlaysOn) {
  const waiting_case& row = GetParam();
  const std::optional<std::string> at_the_wait = screen_from_a_file(DUEL_PATH, typed_ahead);
  const std::optional<std::string> whole =
      screen_from_a_file(DUEL_PATH, typed_ahead + std::string(winning_line));
  ASSERT_TRUE(at_the_wait && whole) << "the game from a file";

  game_ends ends(row.how);
  ASSERT_TRUE(ends.made()) << "the input or the screen could not be made";
  const std::optional<std::string> waiting = ends.leave_no_room();
  ASSERT_TRUE(waiting.has_value()) << "the screen could not be left with no room";
  ASSERT_TRUE(ends.type(typed_ahead));
  // The screen's reader gets what was waiting there first.
  const std::string shown_at_the_wait = *waiting + *at_the_wait;
  const std::string shown_in_all = *waiting + *whole;
  const int input_flags = ends.input_flags();
  const int output_flags = ends.output_flags();

  std::atomic<pid_t> pid{0};
  game_driver driver(row, ends, pid, shown_at_the_wait, shown_in_all);
  std::optional<program_run> run;
  {
    const std::jthread driving([&driver](const std::stop_token& stop) { driver.drive(stop); });
    run = run_row(DUEL_PATH, "",
                  {.stdout_descriptor = ends.game_output(),
                   .stdin_descriptor = ends.game_input(),
                   .started = [&pid](pid_t started) { pid.store(started); },
                   .time_limit = game_limit});
  }
  const waiting_game& game = driver.game();
  EXPECT_TRUE(game.failure.empty()) << game.failure;
  expect_a_wait(game.for_room, "waiting for room, with moves typed ahead");
  expect_a_wait(game.for_a_command, "waiting for a command, with nothing typed");
  // The files are shared with whoever started the game: a game that made
  // them blocking to wait would leave them so.
  EXPECT_EQ(ends.input_flags(), input_flags) << "the game changed its input's flags";
  EXPECT_EQ(ends.output_flags(), output_flags) << "the game changed its screen's flags";
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(run->signal, 0);
  EXPECT_EQ(run->exit_status, 0);
  // Nothing more than the whole game.
  std::string shown = game.shown;
  static_cast<void>(take_screen(ends.screen(), shown));
  EXPECT_EQ(transcript::difference(shown_in_all, shown), "");
}

INSTANTIATE_TEST_SUITE_P(
    duel_waiting, a_waiting_game,
    testing::Values(
        waiting_case{.name = "TerminalStoppedWithMovesTypedAhead",
                     .how = wiring::terminal,
                     .stopped = false},
        waiting_case{.name = "TerminalStoppedWithMovesTypedAheadTheGameStoppedAndContinued",
                     .how = wiring::terminal,
                     .stopped = true},
        waiting_case{.name = "PipesWithTheScreenFullAndMovesWaiting",
                     .how = wiring::pipes,
                     .stopped = false},
        waiting_case{.name = "PipesWithTheScreenFullAndMovesWaitingTheGameStoppedAndContinued",
                     .how = wiring::pipes,
                     .stopped = true}),
    [](const testing::TestParamInfo<waiting_case>& info) { return info.param.name; });

}  // namespace
