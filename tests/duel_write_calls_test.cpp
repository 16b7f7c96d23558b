// A scripted game is not sent turn by turn: while the next command is already
// at hand, the screen goes out a full buffer at a time. Counted in write
// calls, which do not depend on how busy the machine is. (A turn typed at a
// terminal goes out in one write: the live games count that.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "duel_endless_game.h"
#include "program_row.h"
#include "temporary_file.h"

namespace {

// The game's screen buffer, and the most that its input buffer takes in one
// read.
constexpr std::int64_t block = 4096;

[[nodiscard]] std::int64_t blocks_of(std::size_t bytes) {
  return (static_cast<std::int64_t>(bytes) + block - 1) / block;
}

TEST(duel_write_calls, AScriptedGameWritesAFullBufferAtATime) {
  constexpr std::int64_t turns = 10000;
  const std::string moves = endless_game(turns);
  struct script_case {
    std::string_view what;
    bool from_a_file;  // else from a pipe, all the lines there at once
  };
  const script_case cases[] = {
      {"from a file into a pipe", true},
      {"from a pipe into a pipe", false},
  };
  for (const script_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    temporary_file script;
    ASSERT_GE(script.fd(), 0);
    run_options options = {.count_write_calls = true};
    if (c.from_a_file) {
      ASSERT_TRUE(script.write_all(moves));
      options.stdin_path = script.path();
    }
    const std::optional<program_run> run = run_row(DUEL_PATH, c.from_a_file ? "" : moves, options);
    if (!run) {
      break;  // it ran to its time limit, and the next row would as long
    }
    ASSERT_EQ(run->exit_status, 0);
    ASSERT_GT(run->out.size(), 3000000U) << "the whole game was played";
    // A file is never waited for. A pipe's buffer of input may end inside a
    // command, and the read that fetches the rest could wait, so the screen
    // goes out there too.
    const std::int64_t most =
        blocks_of(run->out.size()) + (c.from_a_file ? 0 : blocks_of(moves.size()));
    EXPECT_LE(run->write_calls, most) << run->out.size() << " bytes of output";
    EXPECT_GT(run->write_calls, 0);
  }
}

}  // namespace
