// A scripted game is not handed over turn by turn: while the next command is
// already at hand, the screen goes out a full buffer at a time. Counted in
// write calls, which do not depend on how busy the machine is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "duel_endless_game.h"
#include "run_program.h"
#include "temporary_file.h"

namespace {

// Standard output's buffer on a pipe, and the most that standard input's
// buffer takes from a pipe in one read.
constexpr std::int64_t block = 4096;

[[nodiscard]] std::int64_t blocks_of(std::size_t bytes) {
  return (static_cast<std::int64_t>(bytes) + block - 1) / block;
}

struct script_case {
  std::string_view what;
  bool from_a_file;   // else from a pipe
  bool input_counts;  // the screen may go out once more per buffer of input
};

TEST(duel_write_calls, AScriptedGameWritesAFullBufferAtATime) {
  const std::string moves = endless_game(10000);
  // A file is never waited for. A pipe's buffer of input may end inside a
  // command, and the read that fetches the rest could wait, so the screen goes
  // out there too.
  const script_case cases[] = {
    {"from a file into a pipe", true, false},
#if !defined(DUEL_PORTABLE_STDIO)
    // Built to look inside no stdio buffer, the game cannot see that the next
    // line from a pipe is already at hand, and hands over before every read.
    {"from a pipe into a pipe", false, true},
#endif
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
    const program_run run = run_program(DUEL_PATH, c.from_a_file ? "" : moves, options);
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_GT(run.out.size(), 3000000U) << "the whole game was played";
    const std::int64_t most =
        blocks_of(run.out.size()) + (c.input_counts ? blocks_of(moves.size()) : 0);
    EXPECT_LE(run.write_calls, most) << run.out.size() << " bytes of output";
    EXPECT_GT(run.write_calls, 0);
  }
}

}  // namespace
