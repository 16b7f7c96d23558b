// An output left non-blocking, by whoever shares it, whose reader falls
// behind: the game waits for room and every byte arrives, as in a file, with
// the descriptor's flags as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "duel_endless_game.h"
#include "process_view.h"
#include "program_row.h"
#include "raw_terminal.h"
#include "temporary_file.h"

namespace {

// How long the late reader waits to see the game waiting for room before it
// reads all the same: a game that does not wait then fails its row by name.
constexpr auto longest_wait = std::chrono::seconds(3);

// A long scripted game, read from a file.
class scripted_game {
 public:
  explicit scripted_game(std::size_t turns) {
    ok_ = script_.fd() >= 0 && script_.write_all(endless_game(turns));
  }
  [[nodiscard]] bool made() const { return ok_; }
  [[nodiscard]] std::string path() const { return script_.path(); }

  // What the game writes when its screen is a regular file.
  [[nodiscard]] std::optional<std::string> screen_in_a_file() const {
    const temporary_file screen;
    if (screen.fd() < 0) {
      return std::nullopt;
    }
    const std::optional<program_run> run =
        run_row(DUEL_PATH, "", {.stdout_path = screen.path(), .stdin_path = script_.path()});
    if (!run || run->exit_status != 0) {
      return std::nullopt;
    }
    return screen.text();
  }

 private:
  temporary_file script_;
  bool ok_ = false;
};

// Where the screen goes: the game's end, left non-blocking, and the test's.
struct screen_channel {
  std::string_view what;
  int game_end = -1;  // the game's standard output
  int our_end = -1;   // what the late reader reads

  ~screen_channel() {
    for (const int end : {game_end, our_end}) {
      if (end >= 0) {
        close(end);
      }
    }
  }
};

// A pipe, or a pseudo-terminal that passes every byte as it is (no line end
// becomes CR LF), each with the game's end non-blocking.
[[nodiscard]] bool open_channel(screen_channel& channel, bool terminal) {
  std::array<int, 2> ends{-1, -1};
  if (terminal) {
    if (!open_raw_terminal(channel.our_end, channel.game_end)) {
      return false;
    }
  } else {
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      return false;
    }
    channel.our_end = ends[0];
    channel.game_end = ends[1];
  }
  return make_non_blocking(channel.game_end);
}

// Whether process `pid` is asleep in a poll for room on its screen.
[[nodiscard]] bool waits_for_room(pid_t pid) {
  const std::optional<sleep_state> sleep = asleep_in(pid);
  return sleep && sleep->call == call_kind::poll && !sleep->polls_input;
}

// What the late reader saw: whether the game waited for room before it read,
// and every byte that arrived.
struct read_late_run {
  bool saw_a_wait = false;
  std::string arrived;
};

// Reads `fd` once the game `pid` is seen waiting for room (or has gone, or
// the longest wait is over), until the game's end of it has closed.
[[nodiscard]] read_late_run read_late(int fd, const std::atomic<pid_t>& pid) {
  read_late_run run;
  const auto deadline = std::chrono::steady_clock::now() + longest_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t game = pid.load();
    if (game > 0 && (waits_for_room(game) || has_ended(game))) {
      run.saw_a_wait = !has_ended(game);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::array<char, 65536> piece{};
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got <= 0) {
      return run;  // the pipe's end, or EIO once the terminal's last user closed it
    }
    run.arrived.append(piece.data(), static_cast<std::size_t>(got));
  }
}

TEST(duel_nonblocking_output, AReaderThatFallsBehindGetsEveryByte) {
  const scripted_game game(10000);
  ASSERT_TRUE(game.made());
  const std::optional<std::string> expected = game.screen_in_a_file();
  ASSERT_TRUE(expected.has_value()) << "the game into a file";
  ASSERT_GT(expected->size(), 3000000U);
  for (const bool terminal : {false, true}) {
    screen_channel channel{.what = terminal ? "a pseudo-terminal" : "a pipe"};
    SCOPED_TRACE(std::string(channel.what));
    ASSERT_TRUE(open_channel(channel, terminal));
    const int flags = fcntl(channel.game_end, F_GETFL);
    std::atomic<pid_t> pid{0};
    read_late_run late;
    std::thread reader([&] { late = read_late(channel.our_end, pid); });
    const std::optional<program_run> run =
        run_row(DUEL_PATH, "",
                {.stdout_descriptor = channel.game_end,
                 .stdin_path = game.path(),
                 .started = [&](pid_t started) { pid.store(started); }});
    EXPECT_EQ(fcntl(channel.game_end, F_GETFL), flags) << "the game changed the flags";
    // The reader reads to the end once the game's end is closed here too.
    close(channel.game_end);
    channel.game_end = -1;
    reader.join();
    if (!run) {
      continue;
    }
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->exit_status, 0);
    // Nobody read before the game was seen waiting for room: a game that
    // never waits took a write that would block for a failure, or never met one.
    EXPECT_TRUE(late.saw_a_wait) << "the game was not seen waiting for room";
    EXPECT_EQ(late.arrived.size(), expected->size());
    EXPECT_TRUE(late.arrived == *expected) << "the bytes that arrived differ from the file's";
  }
}

}  // namespace
