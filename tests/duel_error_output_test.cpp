// The failure lines of `duel` on a standard error that another program left
// non-blocking, and whose reader falls behind: as at a terminal left so and
// stopped with Ctrl-S, where the three standard descriptors are usually one
// open file. The game waits there for room as it does on its screen, so the
// line arrives whole once the reader comes, after what was already waiting,
// and the status is the failure's 1 all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "live_game.h"
#include "process_view.h"
#include "transcript_difference.h"

namespace {

struct error_line_case {
  std::string_view what;
  std::string program;
  std::string stdin_path;   // standard input, opened for reading
  std::string stdout_path;  // standard output, opened for writing
  std::vector<std::pair<std::string, std::string>> environment;
  std::string line;  // what the game says on standard error
};

// Plays the game of `c` with standard error a pipe, left non-blocking, that is
// full before the game starts, and whose reader comes only once the game has
// met it full: asleep (state 'S'), which none of these games is anywhere
// else, as a wait for room is; or ended, as a game that dropped its line has.
// The game waits with the file it shares as whoever shares it left it; once
// the reader comes, what was waiting in the pipe arrives, then the line,
// whole, and the game ends with the failure's status. False once a wait has
// given up: the game has been killed, and the table stops there.
[[nodiscard]] bool expect_the_line_late(const error_line_case& c) {
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the pipe could not be made";
    return false;
  }
  descriptor our_end(ends[0]);
  descriptor game_end(ends[1]);
  const std::optional<std::string> waiting =
      make_non_blocking(game_end.fd()) ? fill_pipe(game_end.fd()) : std::nullopt;
  if (!waiting || unread(our_end.fd()) != pipe_capacity(our_end.fd())) {
    ADD_FAILURE() << "the pipe could not be filled before the game";
    return false;
  }
  const int flags = fcntl(game_end.fd(), F_GETFL);
  const descriptor input(open(c.stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
  const descriptor output(open(c.stdout_path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!input.open() || !output.open()) {
    ADD_FAILURE() << "the game's input or output could not be opened";
    return false;
  }
  // The screen the test reads is standard error's pipe.
  live_game game(c.program, {.input = input.fd(),
                             .output = output.fd(),
                             .error = game_end.fd(),
                             .screen = our_end.release(),
                             .environment = c.environment});
  const auto gave_up = [&game](std::string_view step) {
    ADD_FAILURE() << step << ": " << game.failure();
    return false;
  };
  char state = 0;
  if (!game.wait_for("the game to meet the full pipe", [&] {
        state = state_of(game.pid());
        return state == 'S' || state == 'Z';
      })) {
    return gave_up("before the reader came");
  }
  const char* const seen = state == 'S' ? "asleep" : "ended";
  // A game that made it blocking to wait, and put the flags back once its
  // line was out, would leave it so meanwhile for whoever shares it.
  const int waiting_flags = fcntl(game_end.fd(), F_GETFL);
  EXPECT_EQ(waiting_flags, flags) << "the game changed the flags of its standard error, "
                                  << "found " << seen;
  EXPECT_NE(waiting_flags & O_NONBLOCK, 0) << "the game made its standard error blocking";
  if (!game.screen_arrives(*waiting)) {
    return gave_up(std::string("what was waiting on standard error, when the reader came with "
                               "the game ") +
                   seen);
  }
  if (!game.screen_arrives(c.line)) {
    return gave_up(std::string("the line after what was waiting, when the reader came with the "
                               "game ") +
                   seen);
  }
  const std::optional<game_exit> end = game.exit();
  if (!end) {
    return gave_up("once the line had arrived");
  }
  EXPECT_EQ(fcntl(game_end.fd(), F_GETFL), flags) << "the game changed the flags";
  EXPECT_EQ(end->signal, 0);
  EXPECT_EQ(end->exit_status, 1);
  // Nothing after the line, once the game's end is closed here too.
  game_end.close_now();
  if (!game.screen_ends()) {
    return gave_up("once the game had ended");
  }
  EXPECT_EQ(game.shown().size(), waiting->size() + c.line.size())
      << "on standard error after the line: "
      << transcript::quoted(game.shown().substr(waiting->size() + c.line.size(), 80));
  return true;
}

TEST(duel_error_output, EachFailureLineArrivesWholeOnceTheLateReaderComes) {
  const error_line_case cases[] = {
      {"a read error, of an input that is a directory",
       DUEL_PATH,
       "/",
       "/dev/null",
       {},
       "duel: read error: Is a directory\n"},
      {"a write error, of a screen on a full device",
       DUEL_PATH,
       "/dev/null",
       "/dev/full",
       {},
       "duel: write error: No space left on device\n"},
      // The first allocation is the gun's: no fighter can be made.
      {"memory running out at the start",
       DUEL_FAILING_PATH,
       "/dev/null",
       "/dev/null",
       {{"FAIL_ALLOCATION", "1"}},
       "duel: out of memory\n"},
  };
  for (const error_line_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    if (!expect_the_line_late(c)) {
      break;  // a wait gave up: each row after it would wait as long
    }
  }
}

}  // namespace
