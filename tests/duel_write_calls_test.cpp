// A scripted game is not handed over turn by turn: while the next command is
// already at hand, the screen goes out a full buffer at a time. Counted in
// write calls, which do not depend on how busy the machine is. The portable
// build cannot see what its input buffer holds, so from a pipe it hands the
// screen over before every read, one write call a turn: the counts tell the
// two builds apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "duel_endless_game.h"
#include "duel_game_builds.h"
#include "program_row.h"
#include "temporary_file.h"

namespace {

// Standard output's buffer on a pipe, and the most that standard input's
// buffer takes from a pipe in one read.
constexpr std::int64_t block = 4096;

[[nodiscard]] std::int64_t blocks_of(std::size_t bytes) {
  return (static_cast<std::int64_t>(bytes) + block - 1) / block;
}

// Whether `build` looks inside stdio's buffers: the game built for glibc,
// unless the whole configuration is the portable one.
[[nodiscard]] bool looks_inside_stdio(const game_build& build) {
#if defined(DUEL_PORTABLE_STDIO)
  static_cast<void>(build);
  return false;
#else
  return build.name == "duel";
#endif
}

class duel_write_calls : public testing::TestWithParam<game_build> {};

TEST_P(duel_write_calls, AScriptedGameWritesAFullBufferAtATime) {
  constexpr std::int64_t turns = 10000;
  const std::string moves = endless_game(turns);
  const bool sees_its_buffer = looks_inside_stdio(GetParam());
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
    const std::optional<program_run> run =
        run_row(GetParam().path, c.from_a_file ? "" : moves, options);
    if (!run) {
      continue;
    }
    ASSERT_EQ(run->exit_status, 0);
    ASSERT_GT(run->out.size(), 3000000U) << "the whole game was played";
    if (!c.from_a_file && !sees_its_buffer) {
      // The start screen, then every turn's screen before the next read.
      EXPECT_EQ(run->write_calls, turns + 1) << run->out.size() << " bytes of output";
      continue;
    }
    // A file is never waited for. A pipe's buffer of input may end inside a
    // command, and the read that fetches the rest could wait, so the screen
    // goes out there too.
    const std::int64_t most =
        blocks_of(run->out.size()) + (c.from_a_file ? 0 : blocks_of(moves.size()));
    EXPECT_LE(run->write_calls, most) << run->out.size() << " bytes of output";
    EXPECT_GT(run->write_calls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(build, duel_write_calls, testing::ValuesIn(game_builds), game_build_name);

}  // namespace
