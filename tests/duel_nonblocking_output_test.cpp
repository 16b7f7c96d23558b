// An output left non-blocking, by whoever shares it, whose reader falls
// behind: the game waits for room and every byte arrives, as in a file, with
// the descriptor's flags as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "duel_endless_game.h"
#include "process_view.h"
#include "program_row.h"
#include "raw_terminal.h"
#include "screen_from_a_file.h"
#include "temporary_file.h"
#include "wait_deadline.h"
#include "watched_process.h"

namespace {

// A long scripted game, read from a file.
class scripted_game {
 public:
  explicit scripted_game(std::size_t turns) {
    ok_ = script_.fd() >= 0 && script_.write_all(endless_game(turns));
  }
  [[nodiscard]] bool made() const { return ok_; }
  [[nodiscard]] std::string path() const { return script_.path(); }

 private:
  temporary_file script_;
  bool ok_ = false;
};

// Where the screen goes: the game's end, left non-blocking, and the test's.
struct screen_channel {
  std::string_view what;
  bool terminal = false;  // a pseudo-terminal, else a pipe
  int game_end = -1;      // the game's standard output
  int our_end = -1;       // what the late reader reads
  // The terminal's output is stopped before the game starts, and the late
  // reader restarts it through this copy of the game's end, which it then
  // closes: the terminal's far end reads to its end once nobody holds it.
  int restart_end = -1;

  ~screen_channel() {
    for (const int end : {game_end, our_end, restart_end}) {
      if (end >= 0) {
        close(end);
      }
    }
  }
};

// A pipe, or a pseudo-terminal that passes every byte as it is (no line end
// becomes CR LF) with its output stopped, as by XOFF; each with the game's end
// non-blocking.
[[nodiscard]] bool open_channel(screen_channel& channel) {
  if (channel.terminal) {
    if (!open_raw_terminal(channel.our_end, channel.game_end) ||
        tcflow(channel.game_end, TCOOFF) != 0) {
      return false;
    }
    channel.restart_end = fcntl(channel.game_end, F_DUPFD_CLOEXEC, 0);
    if (channel.restart_end < 0) {
      return false;
    }
  } else {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      return false;
    }
    channel.our_end = ends[0];
    channel.game_end = ends[1];
  }
  return make_non_blocking(channel.game_end);
}

// Whether the game has met a full output, and so must wait for room. A pipe
// that holds its whole capacity takes no more, and a game asleep then waits
// for room. A terminal whose output is stopped takes nothing, so the game's
// first write call writes nothing: its counts show a write call made and no
// byte written.
[[nodiscard]] bool has_met_a_full_output(const screen_channel& channel, pid_t game) {
  if (channel.terminal) {
    return met_an_output_with_no_room(game);
  }
  const int capacity = pipe_capacity(channel.our_end);
  return capacity > 0 && unread(channel.our_end) == capacity && state_of(game) == 'S';
}

// What the late reader saw: every byte that arrived, and the wait that gave
// up, if one did.
struct read_late_run {
  std::string arrived;
  std::string gave_up;   // what it waited for and what it saw; empty while no wait gave up
  bool ran_out = false;  // that wait ran to its deadline, the game still there
};

// Reads `channel` once the game has met a full output, until the game's end
// has closed, expecting `expected`. Gives up on the game, and kills it, when
// it never meets a full output or its bytes stop coming.
[[nodiscard]] read_late_run read_late(screen_channel& channel, const watched_process& watched,
                                      const std::string& expected) {
  read_late_run run;
  const auto give_up = [&](const std::string& what) {
    if (run.gave_up.empty()) {
      run.gave_up =
          waited_for(what) + ": " + arrived_of(run.arrived, expected) + "; " + watched.doing();
      run.ran_out = !has_ended(watched.pid());
    }
    watched.kill_it();
  };
  if (!watched.started()) {
    give_up("the game to start");
  } else if (!watched.wait_for([&] { return has_met_a_full_output(channel, watched.pid()); })) {
    std::string seen = std::to_string(unread(channel.our_end)) + " of its " +
                       std::to_string(pipe_capacity(channel.our_end)) + " bytes in the pipe";
    if (channel.terminal) {
      seen = writes_of(watched.pid());
    }
    give_up("the game to meet a full output, with " + seen);
  }
  if (channel.terminal) {
    static_cast<void>(tcflow(channel.restart_end, TCOON));
    close(channel.restart_end);
    channel.restart_end = -1;
  }
  // Once nobody holds the terminal, its far end reads EIO: the end there.
  if (read_to_the_end(channel.our_end, run.arrived) == output_end::ran_out) {
    give_up("every byte of the game's screen");
  }
  return run;
}

TEST(duel_nonblocking_output, AReaderThatFallsBehindGetsEveryByte) {
  const scripted_game game(10000);
  ASSERT_TRUE(game.made());
  const std::optional<std::string> expected = screen_from_a_script(DUEL_PATH, game.path());
  ASSERT_TRUE(expected.has_value()) << "the game into a file";
  ASSERT_GT(expected->size(), 3000000U);
  for (const bool terminal : {false, true}) {
    screen_channel channel{.what = terminal ? "a pseudo-terminal" : "a pipe", .terminal = terminal};
    SCOPED_TRACE(std::string(channel.what));
    ASSERT_TRUE(open_channel(channel));
    const int flags = fcntl(channel.game_end, F_GETFL);
    std::atomic<pid_t> pid{0};
    read_late_run late;
    std::jthread reader([&](std::stop_token stop) {
      late = read_late(channel, watched_process(pid, std::move(stop)), *expected);
    });
    // Each wait of the reader gives up within wait_deadline and kills the game
    // then: this limit is only a backstop.
    const std::optional<program_run> run =
        run_row(DUEL_PATH, "",
                {.stdout_descriptor = channel.game_end,
                 .stdin_path = game.path(),
                 .started = [&](pid_t started) { pid.store(started); },
                 .time_limit = 2 * wait_deadline});
    EXPECT_EQ(fcntl(channel.game_end, F_GETFL), flags) << "the game changed the flags";
    // The reader reads to the end once the game's end is closed here too.
    close(channel.game_end);
    channel.game_end = -1;
    reader.join();
    if (!late.gave_up.empty()) {
      ADD_FAILURE() << late.gave_up;
    }
    if (late.ran_out || !run) {
      break;  // the next row would wait as long
    }
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->exit_status, 0);
    EXPECT_TRUE(late.arrived == *expected)
        << "of the screen the game writes into a file, " << arrived_of(late.arrived, *expected);
  }
}

}  // namespace
