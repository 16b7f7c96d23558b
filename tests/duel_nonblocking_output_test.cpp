// An output left non-blocking, by whoever shares it, whose reader falls
// behind: the game waits for room and every byte arrives, as in a file, with
// the descriptor's flags as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor.h"
#include "duel_endless_game.h"
#include "live_game.h"
#include "process_view.h"
#include "raw_terminal.h"
#include "screen_from_a_file.h"
#include "temporary_file.h"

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

// Where the screen goes: the game's end, left non-blocking, and the test's,
// which the late reader reads through the game's handle.
struct screen_channel {
  std::string_view what;
  bool terminal = false;  // a pseudo-terminal, else a pipe
  descriptor game_end{};  // the game's standard output
  descriptor our_end{};   // what the late reader reads
  // The terminal's output is stopped before the game starts, and the late
  // reader restarts it through this copy of the game's end, which it then
  // closes: the terminal's far end reads to its end once nobody holds it.
  descriptor restart_end{};
};

// A pipe, or a pseudo-terminal that passes every byte as it is (no line end
// becomes CR LF) with its output stopped, as by XOFF; each with the game's end
// non-blocking.
[[nodiscard]] bool open_channel(screen_channel& channel) {
  std::array<int, 2> ends{-1, -1};
  if (channel.terminal) {
    const bool opened = open_raw_terminal(ends[0], ends[1]);
    channel.our_end = descriptor(ends[0]);
    channel.game_end = descriptor(ends[1]);
    if (!opened || tcflow(channel.game_end.fd(), TCOOFF) != 0) {
      return false;
    }
    channel.restart_end = descriptor(fcntl(channel.game_end.fd(), F_DUPFD_CLOEXEC, 0));
    if (!channel.restart_end.open()) {
      return false;
    }
  } else {
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      return false;
    }
    channel.our_end = descriptor(ends[0]);
    channel.game_end = descriptor(ends[1]);
  }
  return make_non_blocking(channel.game_end.fd());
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
  const int capacity = pipe_capacity(channel.game_end.fd());
  return capacity > 0 && unread(channel.game_end.fd()) == capacity && state_of(game) == 'S';
}

TEST(duel_nonblocking_output, AReaderThatFallsBehindGetsEveryByte) {
  const scripted_game script(10000);
  ASSERT_TRUE(script.made());
  const std::optional<std::string> expected = screen_from_a_script(DUEL_PATH, script.path());
  ASSERT_TRUE(expected.has_value()) << "the game into a file";
  ASSERT_GT(expected->size(), 3000000U);
  for (const bool terminal : {false, true}) {
    screen_channel channel{.what = terminal ? "a pseudo-terminal" : "a pipe", .terminal = terminal};
    SCOPED_TRACE(std::string(channel.what));
    ASSERT_TRUE(open_channel(channel));
    const descriptor input(open(script.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input.open());
    const int flags = fcntl(channel.game_end.fd(), F_GETFL);
    live_game game(DUEL_PATH, {.input = input.fd(),
                               .output = channel.game_end.fd(),
                               .screen = channel.our_end.release()});
    // The reader comes only once the game has met its output full, and so
    // waits for room.
    ASSERT_TRUE(game.wait_for("the game to meet a full output", [&] {
      return has_met_a_full_output(channel, game.pid());
    })) << game.failure();
    // The file is shared with whoever started the game: a game that made it
    // blocking to wait, even if only until its write was done, would leave it
    // so for them meanwhile.
    EXPECT_EQ(fcntl(channel.game_end.fd(), F_GETFL), flags)
        << "the game changed the flags while it waited for room";
    if (channel.terminal) {
      static_cast<void>(tcflow(channel.restart_end.fd(), TCOON));
      channel.restart_end.close_now();
    }
    ASSERT_TRUE(game.screen_arrives(*expected)) << game.failure();
    const std::optional<game_exit> end = game.exit();
    ASSERT_TRUE(end.has_value()) << game.failure();
    EXPECT_EQ(game.errors(), "");
    EXPECT_EQ(end->signal, 0);
    EXPECT_EQ(end->exit_status, 0);
    EXPECT_EQ(fcntl(channel.game_end.fd(), F_GETFL), flags) << "the game changed the flags";
    // Nothing after the game's screen: the reader reads to the end once the
    // game's end is closed here too, as at a terminal nobody holds any more.
    channel.game_end.close_now();
    ASSERT_TRUE(game.screen_ends()) << game.failure();
    EXPECT_EQ(game.shown().size(), expected->size())
        << "after the game's screen: " << arrived_of(game.shown(), *expected);
  }
}

}  // namespace
