// The handle that drives a live game, given programs that never do what it
// waits for. Each wait of a test that plays a game live passes once the game
// does what the wait is for; a wait that took a program that never does it
// for one that did would let a broken game pass, and one that never gave up
// would hang its test until CTest's limit. So each wait here must give up, by
// name, at its own deadline and not before, kill the program, and leave every
// later step to give up at once. The calls a program makes over a moment, as
// /proc/<pid>/io counts them, are what tells a game that sleeps in its wait
// from one that spins: they are counted here of programs that spin.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor.h"
#include "live_game.h"
#include "process_view.h"

namespace {

// The deadline of every wait here: each row waits for something that never
// comes, so that any deadline is reached; a short one keeps the row short.
constexpr std::chrono::milliseconds short_deadline(200);

const std::string shell = "/bin/sh";
const std::vector<std::string> sleeps = {"-c", "exec sleep 30"};
// Busy in its own code, with no system call at all.
const std::vector<std::string> spins = {"-c", "while :; do :; done"};

struct never_case {
  std::string_view what;
  std::vector<std::string> arguments;  // for the shell
  // The wait, on the started program: true when it came.
  std::function<bool(live_game&)> wait;
  std::string said;  // at the start of the failure
};

// Each wait, given a program that never does what it waits for, gives up at
// its deadline, saying what it waited for and what the program was doing, and
// kills the program; every step after that gives up at once.
TEST(live_game, EachWaitGivesUpByNameOnAProgramThatNeverDoesWhatItWaitsFor) {
  const never_case cases[] = {
      {"a program that spins, to sleep", spins,
       [](live_game& game) { return game.asleep(short_deadline); },
       "waited up to 200 ms for the game to sleep; the game was running"},
      {"a program that never reads, to take what was sent", sleeps,
       [](live_game& game) { return game.send("typed\n") && game.taken(short_deadline); },
       "waited up to 200 ms for the game to take the 6 bytes sent: 6 bytes unread at the game's "
       "end of its input"},
      {"a program that never reads, to take more than its input holds", sleeps,
       [](live_game& game) { return game.send(std::string(1 << 20, 'x'), short_deadline); },
       "waited up to 200 ms for the game's input to take the 1048576 bytes sent: it took "},
      {"a program that never writes, to show a screen", sleeps,
       [](live_game& game) { return game.screen_arrives("a screen", short_deadline); },
       "waited up to 200 ms for a screen of 8 bytes: 0 of the 8 bytes expected arrived; the "
       "game was asleep"},
      {"a program that never closes its output, to end it", sleeps,
       [](live_game& game) { return game.screen_ends(short_deadline); },
       "waited up to 200 ms for the screen's output to end: 0 bytes arrived meanwhile; the game "
       "was asleep"},
      {"a program that never ends, to end", sleeps,
       [](live_game& game) { return game.exit(short_deadline).has_value(); },
       "waited up to 200 ms for the game to end; the game was asleep"},
  };
  for (const never_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    live_game game(shell, {.arguments = c.arguments});
    const auto start = std::chrono::steady_clock::now();
    // A wait that came stops the table: every later step would take it for
    // what the program did.
    ASSERT_FALSE(c.wait(game)) << "it came";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, short_deadline) << "it gave up before its deadline";
    EXPECT_EQ(game.failure().substr(0, c.said.size()), c.said) << game.failure();
    // Killed, and not yet reaped: the handle reaps it when it goes.
    const pid_t pid = game.pid();
    EXPECT_TRUE(wait_until([pid] { return state_of(pid) == 'Z'; }, [] { return false; }))
        << "the program was not killed: " << game.doing();
    const std::string first = game.failure();
    EXPECT_FALSE(game.asleep()) << "a step after the wait that gave up";
    EXPECT_FALSE(game.exit().has_value()) << "a step after the wait that gave up";
    EXPECT_EQ(game.failure(), first) << "the first failure is the one kept";
  }
}

struct spinning_case {
  std::string_view what;
  std::string loop;  // for the shell, its input and output /dev/null
  bool reads;        // else it writes
};

// A program that spins on read calls that find the end of their input, or on
// write calls, makes many of them in a moment, of the kind it makes and none
// of the other: the counts that tell a game that sleeps in its wait from one
// that spins.
TEST(live_game, AMomentCountsTheCallsOfAProgramThatSpinsOnThem) {
  constexpr std::chrono::milliseconds moment(100);
  constexpr std::int64_t many = 10;
  const spinning_case cases[] = {
      {"reads at the end of its input", "while :; do read line; done", true},
      {"writes", "while :; do echo y; done", false},
  };
  for (const spinning_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const descriptor input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const descriptor output(open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(input.open() && output.open());
    live_game game(shell,
                   {.input = input.fd(), .output = output.fd(), .arguments = {"-c", c.loop}});
    ASSERT_TRUE(game.wait_for("the program to make its calls", [&game, &c] {
      const std::optional<io_counts> counts = io_of(game.pid());
      return counts && (c.reads ? counts->read_calls : counts->write_calls) > 0;
    })) << game.failure();
    const std::optional<moment_seen> seen = game.watch(moment);
    ASSERT_TRUE(seen.has_value()) << game.failure();
    EXPECT_GE(c.reads ? seen->read_calls : seen->write_calls, many);
    EXPECT_EQ(c.reads ? seen->write_calls : seen->read_calls, 0);
  }
}

}  // namespace
