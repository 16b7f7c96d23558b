// The failure lines of `duel` on a standard error that another program left
// non-blocking, and whose reader falls behind: as at a terminal left so and
// stopped with Ctrl-S, where the three standard descriptors are usually one
// open file. The game waits there for room as it does on its screen, so the
// line arrives whole once the reader comes, after what was already waiting,
// and the status is the failure's 1 all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "process_view.h"
#include "program_row.h"
#include "transcript_difference.h"
#include "wait_deadline.h"
#include "watched_process.h"

namespace {

// A pipe for standard error: the game's end, and the test's, which the late
// reader reads.
class error_pipe {
 public:
  error_pipe() {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) == 0) {
      our_end_ = ends[0];
      game_end_ = ends[1];
    }
  }
  ~error_pipe() {
    close(our_end_);
    close_game_end();
  }
  error_pipe(const error_pipe&) = delete;
  error_pipe& operator=(const error_pipe&) = delete;

  [[nodiscard]] int our_end() const { return our_end_; }
  [[nodiscard]] int game_end() const { return game_end_; }

  // Once the game's copy has gone too, the reader meets the pipe's end.
  void close_game_end() {
    close(game_end_);
    game_end_ = -1;
  }

 private:
  int our_end_ = -1;
  int game_end_ = -1;
};

// What the late reader saw.
struct late_reading {
  // Whether the game had met the full pipe before anyone read it.
  bool met_the_full_pipe = false;
  // What the game was doing when the reader came: for a failure message.
  std::string seen;
  // Whether the pipe's end came within the deadline, after everything.
  bool reached_the_end = false;
  std::string arrived;
};

// Reads standard error through `fd` only once the game must have met the
// full pipe: asleep (state 'S'), which none of these games is anywhere else,
// as a wait for room is; or ended, as a game that dropped its line has. Then
// reads to the pipe's end.
[[nodiscard]] late_reading read_late(int fd, const watched_process& watched) {
  late_reading late;
  char state = 0;
  late.met_the_full_pipe = watched.started() && watched.wait_for([&] {
    state = state_of(watched.pid());
    return state == 'S' || has_ended(watched.pid());
  });
  if (late.met_the_full_pipe) {
    late.seen = state == 'S' ? "asleep" : "ended";
  } else {
    late.seen = "neither asleep nor ended within " + std::to_string(wait_deadline.count()) +
                " s (state '" + std::string(1, state == 0 ? '?' : state) + "', " + watched.doing() +
                ")";
  }
  late.reached_the_end = read_to_the_end(fd, late.arrived) == output_end::closed;
  return late;
}

struct error_line_case {
  std::string name;
  std::string program;
  run_options options;  // everything but standard error
  std::string line;     // what the game says on standard error

  friend void PrintTo(const error_line_case& shown, std::ostream* out) { *out << shown.name; }
};

class error_line_on_a_full_pipe : public testing::TestWithParam<error_line_case> {};

TEST_P(error_line_on_a_full_pipe, ArrivesWholeOnceTheLateReaderComes) {
  const error_line_case& c = GetParam();
  error_pipe err;
  ASSERT_GE(err.our_end(), 0) << "the pipe could not be made";
  ASSERT_TRUE(make_non_blocking(err.game_end()));
  const std::optional<std::string> waiting = fill_pipe(err.game_end());
  ASSERT_TRUE(waiting.has_value()) << "the pipe could not be filled";
  const std::string& filler = *waiting;
  ASSERT_EQ(unread(err.our_end()), pipe_capacity(err.our_end()))
      << "the pipe was not full before the game";

  std::atomic<pid_t> pid{0};
  late_reading late;
  std::optional<program_run> run;
  int game_flags = -1;
  {
    const std::jthread reader([&](std::stop_token stop) {
      late = read_late(err.our_end(), watched_process(pid, std::move(stop)));
    });
    run_options options = c.options;
    options.stderr_descriptor = err.game_end();
    options.started = [&pid](pid_t started) { pid.store(started); };
    options.time_limit = wait_deadline;
    run = run_row(c.program, "", options);
    game_flags = fcntl(err.game_end(), F_GETFL);
    err.close_game_end();
  }
  // The file is shared with whoever started the game: a game that made it
  // blocking to wait would leave it so for them.
  EXPECT_TRUE(game_flags >= 0 && (game_flags & O_NONBLOCK) != 0)
      << "the game made its standard error blocking";
  EXPECT_TRUE(late.met_the_full_pipe) << "the reader came when the game was " << late.seen;
  EXPECT_TRUE(late.reached_the_end)
      << "standard error did not end within " << wait_deadline.count() << " s of the reader";
  const std::size_t kept = static_cast<std::size_t>(
      std::mismatch(filler.begin(), filler.end(), late.arrived.begin(), late.arrived.end()).first -
      filler.begin());
  ASSERT_EQ(kept, filler.size()) << "what was waiting on standard error arrived cut at byte "
                                 << kept << " of " << filler.size() << "; from there: "
                                 << transcript::quoted(late.arrived.substr(kept, 80));
  EXPECT_EQ(late.arrived.substr(filler.size()), c.line)
      << "on standard error after what was waiting, when the reader came with the game "
      << late.seen;
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->signal, 0);
  EXPECT_EQ(run->exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    duel_error_output, error_line_on_a_full_pipe,
    testing::Values(error_line_case{.name = "ReadErrorOfAnInputThatIsADirectory",
                                    .program = DUEL_PATH,
                                    .options = {.stdin_path = "/"},
                                    .line = "duel: read error: Is a directory\n"},
                    error_line_case{.name = "WriteErrorOfAScreenOnAFullDevice",
                                    .program = DUEL_PATH,
                                    .options = {.stdout_path = "/dev/full"},
                                    .line = "duel: write error: No space left on device\n"},
                    // The first allocation is the gun's: no fighter can be made.
                    error_line_case{.name = "MemoryRunningOutAtTheStart",
                                    .program = DUEL_FAILING_PATH,
                                    .options = {.environment = {{"FAIL_ALLOCATION", "1"}}},
                                    .line = "duel: out of memory\n"}),
    [](const testing::TestParamInfo<error_line_case>& info) { return info.param.name; });

}  // namespace
