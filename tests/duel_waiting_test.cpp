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
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.h"
#include "duel_endless_game.h"
#include "live_game.h"
#include "process_view.h"
#include "raw_terminal.h"
#include "screen_from_a_file.h"
#include "transcript_difference.h"

namespace {

// How long a waiting game is watched, and the most read and write calls it
// may make meanwhile: the call that met the wait may fall within the moment.
// A game that tries again without waiting makes thousands in that moment, and
// one that wakes every 50 ms to try again about six, whatever the load.
constexpr std::chrono::milliseconds moment(300);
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
// of them: where the player types, and where the screen arrives, which the
// game's handle takes over.
class game_ends {
 public:
  explicit game_ends(wiring how) : how_(how) {
    if (how == wiring::terminal) {
      int outer = -1;
      int inner = -1;
      const bool opened = open_raw_terminal(outer, inner);
      keyboard_ = descriptor(outer);
      game_input_ = descriptor(inner);
      // One terminal: the screen arrives where the player types.
      screen_ = descriptor(outer >= 0 ? fcntl(outer, F_DUPFD_CLOEXEC, 0) : -1);
      made_ = opened && screen_.open() && make_non_blocking(inner);
      return;
    }
    std::array<int, 2> input{-1, -1};
    std::array<int, 2> output{-1, -1};
    made_ = pipe2(input.data(), O_CLOEXEC) == 0 && pipe2(output.data(), O_CLOEXEC) == 0;
    game_input_ = descriptor(input[0]);
    keyboard_ = descriptor(input[1]);
    screen_ = descriptor(output[0]);
    game_output_ = descriptor(output[1]);
    made_ = made_ && make_non_blocking(game_input_.fd()) && make_non_blocking(game_output_.fd());
  }

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] int game_input() const { return game_input_.fd(); }
  [[nodiscard]] int game_output() const {
    return how_ == wiring::terminal ? game_input_.fd() : game_output_.fd();
  }

  // The test's ends, for the game's handle.
  [[nodiscard]] int hand_over_keyboard() { return keyboard_.release(); }
  [[nodiscard]] int hand_over_screen() { return screen_.release(); }

  // Leaves the screen with no room before the game starts: a terminal
  // stopped, as Ctrl-S stops it, or a pipe that holds all it can already,
  // as one whose reader has fallen behind does. Gives what waits there for
  // the reader, or nothing when it could not be done.
  [[nodiscard]] std::optional<std::string> leave_no_room() const {
    if (how_ == wiring::terminal) {
      return tcflow(game_output(), TCOOFF) == 0 ? std::optional<std::string>("") : std::nullopt;
    }
    return fill_pipe(game_output());
  }

  // Lets a stopped terminal go on, as Ctrl-Q does; a pipe needs only its
  // reader.
  [[nodiscard]] bool give_room() const {
    return how_ == wiring::pipes || tcflow(game_output(), TCOON) == 0;
  }

  // The flags of the files the game shares, or -1.
  [[nodiscard]] int input_flags() const { return fcntl(game_input(), F_GETFL); }
  [[nodiscard]] int output_flags() const { return fcntl(game_output(), F_GETFL); }

  // Closes the test's copies of the game's ends, once the game has ended, so
  // that the screen's reader meets its end.
  void close_game_ends() {
    game_input_.close_now();
    game_output_.close_now();
  }

 private:
  wiring how_;
  bool made_ = false;
  descriptor keyboard_;
  descriptor screen_;
  descriptor game_input_;   // the terminal itself, when it is both
  descriptor game_output_;  // none at a terminal
};

struct waiting_case {
  std::string_view what;
  wiring how;
  bool stopped;  // the game stopped and continued in each wait
};

// Expects that the game made no more calls than the wait itself may over the
// moment `seen`, and that it waits with the files it shares as whoever
// shares them left them.
void expect_a_wait(const moment_seen& seen, const game_ends& ends, int input_flags,
                   int output_flags, std::string_view what) {
  EXPECT_LE(seen.read_calls + seen.write_calls, most_calls_in_a_wait)
      << what << ", the game made " << seen.read_calls << " read and " << seen.write_calls
      << " write calls in " << moment.count() << " ms and used " << seen.ticks
      << " clock ticks of processor time (state '" << (seen.state == 0 ? '?' : seen.state)
      << "' at the end): it did not sleep in its wait";
  // A game that made them blocking to wait, and put them back afterwards,
  // would leave them so for whoever shares them, as long as it waits.
  EXPECT_EQ(ends.input_flags(), input_flags) << what << ", the game changed its input's flags";
  EXPECT_EQ(ends.output_flags(), output_flags) << what << ", the game changed its screen's flags";
}

// Plays the game of `row`: the screen has no room from before the game
// starts, so that not even the start screen goes out, while the moves typed
// ahead wait in the input; the game is watched over a moment of its wait for
// room. Once the screen has room, the game plays the moves, and is watched
// over a moment of its wait for a command; the winning line then ends the
// game, and the screen must be `whole`, after what was waiting there, and
// `at_the_wait` of it by the wait for a command. False once a wait has given
// up: the game has been killed, and the table stops there.
[[nodiscard]] bool expect_waits(const waiting_case& row, const std::string& at_the_wait,
                                const std::string& whole) {
  game_ends ends(row.how);
  const std::optional<std::string> waiting = ends.made() ? ends.leave_no_room() : std::nullopt;
  if (!waiting) {
    ADD_FAILURE() << "the input or the screen could not be made, with no room on the screen";
    return false;
  }
  // The screen's reader gets what was waiting there first.
  const std::string shown_at_the_wait = *waiting + at_the_wait;
  const std::string shown_in_all = *waiting + whole;
  const int input_flags = ends.input_flags();
  const int output_flags = ends.output_flags();
  live_game game(DUEL_PATH, {.input = ends.game_input(),
                             .output = ends.game_output(),
                             .keys = ends.hand_over_keyboard(),
                             .screen = ends.hand_over_screen(),
                             .typed_first = typed_ahead});
  const auto gave_up = [&game](std::string_view step) {
    ADD_FAILURE() << step << ": " << game.failure();
    return false;
  };
  // The screen has had no room since before the game started.
  if (!game.wait_for("the game to meet its full screen",
                     [&game] { return met_an_output_with_no_room(game.pid()); })) {
    return gave_up("waiting for room");
  }
  const std::optional<moment_seen> for_room = game.watch(moment, row.stopped);
  if (!for_room) {
    return gave_up("waiting for room");
  }
  expect_a_wait(*for_room, ends, input_flags, output_flags,
                "waiting for room, with moves typed ahead");
  if (!ends.give_room()) {
    ADD_FAILURE() << "the screen could not be let go on";
    return false;
  }
  if (!game.screen_arrives(shown_at_the_wait) || !game.taken()) {
    return gave_up("playing the moves typed ahead");
  }
  const std::optional<moment_seen> for_a_command = game.watch(moment, row.stopped);
  if (!for_a_command) {
    return gave_up("waiting for a command");
  }
  expect_a_wait(*for_a_command, ends, input_flags, output_flags,
                "waiting for a command, with nothing typed");
  if (!game.send(winning_line) ||
      !game.screen_arrives(std::string_view(shown_in_all).substr(shown_at_the_wait.size()))) {
    return gave_up("playing the winning line");
  }
  const std::optional<game_exit> end = game.exit();
  if (!end) {
    return gave_up("once the winning line was played");
  }
  EXPECT_EQ(game.errors(), "");
  EXPECT_EQ(end->signal, 0);
  EXPECT_EQ(end->exit_status, 0);
  // Nothing more than the whole game.
  ends.close_game_ends();
  if (!game.screen_ends()) {
    return gave_up("once the game had ended");
  }
  EXPECT_EQ(transcript::difference(shown_in_all, game.shown()), "");
  return true;
}

// A game waits for room on its screen, with moves typed ahead in its input,
// and for a command on an empty input, both left non-blocking, at a terminal
// (stopped, as with Ctrl-S) and through pipes (the screen's full), each wait
// with the game stopped and continued too, as a shell's job can be: it sleeps
// in each, and then plays on.
TEST(duel_waiting, AGameSleepsInEachWaitThenPlaysOn) {
  const std::optional<std::string> at_the_wait = screen_from_a_file(DUEL_PATH, typed_ahead);
  const std::optional<std::string> whole =
      screen_from_a_file(DUEL_PATH, typed_ahead + std::string(winning_line));
  ASSERT_TRUE(at_the_wait && whole) << "the game from a file";
  const waiting_case cases[] = {
      {"a terminal stopped, with moves typed ahead", wiring::terminal, false},
      {"a terminal stopped, with moves typed ahead, the game stopped and continued",
       wiring::terminal, true},
      {"pipes, the screen full and moves waiting", wiring::pipes, false},
      {"pipes, the screen full and moves waiting, the game stopped and continued", wiring::pipes,
       true},
  };
  for (const waiting_case& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    if (!expect_waits(row, *at_the_wait, *whole)) {
      break;  // a wait gave up: each row after it would wait as long
    }
  }
}

}  // namespace
