// Whole games of the built `duel`, played through standard input: what the
// player sees must match, byte for byte, a transcript worked out by hand from
// the rules.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "duel_endless_game.h"
#include "duel_expected_screen.h"
#include "duel_transcript_games.h"
#include "run_program.h"
#include "transcript_difference.h"

namespace {

using screen::demon_shown;
using screen::villager_shown;

const std::string chase(screen::chase);
const std::string heavy = "BAM! Cyberdemon attacks you with all his strength to deal 30 damage.\n";
const std::string basic = "RAAAAAGH! Cyberdemon attacks you to deal 15 damage.\n";
const std::string drain =
    "SLURRRRP! Cyberdemon attacks you to deal 7 damage and regenerates 3 HP.\n";
const std::string hit = "BAM! Cyberdemon lost 51 HP.\n";
const std::string killed = "You killed the demon Cyberdemon !!\n";
const std::string died = "You died.\n";
const std::string no_such_action(screen::no_such_action);
const std::string reloaded(screen::reloaded);

using screen::lost;
using screen::start;
using screen::turn;
using screen::won;

[[nodiscard]] program_run play(std::string_view input) { return run_program(DUEL_PATH, input); }

// Every game ends with status 0 and says nothing on standard error; a
// difference in what it showed is reported where it first appears.
void expect_game(std::string_view input, const std::string& expected) {
  const program_run run = play(input);
  if (run.out != expected) {
    ADD_FAILURE() << transcript::difference(expected, run.out);
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
}

// expect_game, its failures traced to the line of the test that played it.
#define EXPECT_GAME(input, expected)      \
  do {                                    \
    SCOPED_TRACE("the game played here"); \
    expect_game(input, expected);         \
  } while (false)

TEST(duel_transcript, EmptyInputShowsTheStartAndNoPrompt) {
  EXPECT_GAME(games::empty_input, start());
}

TEST(duel_transcript, AnEmptyLineWastesTheTurnAndTheDemonCloses) {
  EXPECT_GAME(games::one_empty_line,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
}

TEST(duel_transcript, ThreeEmptyLinesLetTheDemonWin) {
  EXPECT_GAME(games::three_empty_lines,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}) +
                  lost(no_such_action, died + heavy, {.hp = -10, .distance = "Close"}, {.hp = 96}));
}

TEST(duel_transcript, ThreeShotsKillTheDemonBeforeItActs) {
  EXPECT_GAME(games::three_shots,
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                  turn(hit, drain, {.hp = 43, .ammo = 14, .distance = "Close"}, {.hp = 21}) +
                  won(killed + hit, {.hp = 43, .ammo = 13, .distance = "Close"}, {.hp = -30}));
}

TEST(duel_transcript, ReloadingRefillsTheMagazine) {
  EXPECT_GAME(games::shots_and_a_reload,
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                  turn(hit, drain, {.hp = 43, .ammo = 14, .distance = "Close"}, {.hp = 21}) +
                  turn(reloaded, drain, {.hp = 36, .ammo = 16, .distance = "Close"}, {.hp = 24}) +
                  won(killed + hit, {.hp = 36, .ammo = 15, .distance = "Close"}, {.hp = -27}));
}

// The fight ends at 0 hit points, not before: a fighter left at 1 is still
// standing, and a fighter at exactly 0 has fallen.
TEST(duel_transcript, TheVillagerFallsAtExactlyZeroHitPoints) {
  // Healed from 20 to 45, struck to 15, then the demon, shot down to 45 hit
  // points, strikes plainly for 15.
  EXPECT_GAME(games::fall_at_zero,
              start() + turn("", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}) +
                  turn("Nice, you healed 25 HP.\n", heavy,
                       {.hp = 15, .medicine = 9, .distance = "Close"}, {.hp = 96}) +
                  lost(hit, basic + died, {.hp = 0, .ammo = 15, .medicine = 9, .distance = "Close"},
                       {.hp = 45}));
}

TEST(duel_transcript, TheVillagerStandsOnWithOneHitPoint) {
  const std::string healed = "Nice, you healed 25 HP.\n";
  EXPECT_GAME(
      games::stand_on_at_one,
      start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 35, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 20, .distance = "Close"}, {.hp = 69}) +
          turn(healed, basic, {.hp = 30, .medicine = 9, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 15, .medicine = 9, .distance = "Close"}, {.hp = 69}) +
          turn(hit, drain, {.hp = 8, .ammo = 15, .medicine = 9, .distance = "Close"}, {.hp = 21}) +
          turn(reloaded, drain, {.hp = 1, .medicine = 9, .distance = "Close"}, {.hp = 24}));
}

TEST(duel_transcript, ReloadingFirstRunsIntoTheDemonsLine) {
  EXPECT_GAME(games::reload_first, start() + turn(reloaded, chase, {.distance = "Close"}, {}));
}

// The reload runs into the demon's message on the same row: before the heavy
// attack, that row is 87 columns wide.
TEST(duel_transcript, AReloadAtCloseRunsIntoTheHeavyAttack) {
  EXPECT_GAME(games::reload_before_a_heavy_attack,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(reloaded, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, EveryCommandReachesItsAction) {
  // What the game of each command, games::every_command, shows: the screen of
  // its action, which no other action would leave.
  const std::string healed = "Nice, you healed 62 HP.\n";
  const std::map<std::string_view, std::string> transcripts = {
      {"a", start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69})},
      {"r", start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                turn(reloaded, basic, {.hp = 35, .distance = "Close"}, {.hp = 69})},
      {"h", start() + turn(healed, chase, {.medicine = 9, .distance = "Close"}, {})},
      {"z+", start() + turn("", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108})},
      {"s-", start() + turn("", chase, {}, {})},  // at Far, then chased back to Near
      {"p", start() + turn(healed, chase, {.medicine = 9, .distance = "Close"}, {}) +
                turn("Preparation ready !\n", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108})},
  };
  for (const games::command_game& game : games::every_command) {
    SCOPED_TRACE("the game of the command " + testing::PrintToString(std::string(game.command)));
    const auto transcript = transcripts.find(game.command);
    if (transcript == transcripts.end()) {
      ADD_FAILURE() << "no transcript for the game of the command "
                    << testing::PrintToString(std::string(game.command));
      continue;
    }
    EXPECT_GAME(game.input, transcript->second);
  }
}

TEST(duel_transcript, ActionsRefusedAndTakenInOneFight) {
  // Prepare (already full: silent, and the demon closes in), shoot, step back
  // (the demon follows instead of striking), reload, heal, prepare (the dose
  // just used), step forward (already close: refused).
  const demon_shown shot = {.hp = 69};
  EXPECT_GAME(games::refusals_and_refills,
              start() + turn("", chase, {.distance = "Close"}, {}) +
                  turn(hit, basic, {.hp = 35, .ammo = 15, .distance = "Close"}, shot) +
                  turn("", chase, {.hp = 35, .ammo = 15, .distance = "Close"}, shot) +
                  turn(reloaded, basic, {.hp = 20, .distance = "Close"}, shot) +
                  turn("Nice, you healed 25 HP.\n", basic,
                       {.hp = 30, .medicine = 9, .distance = "Close"}, shot) +
                  turn("Preparation ready !\n", basic, {.hp = 15, .distance = "Close"}, shot) +
                  lost("Too close.\n", basic + died, {.hp = 0, .distance = "Close"}, shot));
}

TEST(duel_transcript, StepsBackAndForthBetweenNearAndFar) {
  // From NEAR a step back reaches FAR and the demon's chase brings it back to
  // NEAR; a step forward then closes in, and the demon strikes.
  EXPECT_GAME(games::back_and_forth,
              start() + turn("", chase, {}, {}) + turn("", chase, {}, {}) +
                  turn("", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, NearMissesOfACommandMatchNothing) {
  // Nothing is trimmed or folded: blanks, a carriage return, case and bytes
  // beyond ASCII all stay part of the command.
  for (const std::string_view line : games::near_misses) {
    SCOPED_TRACE(testing::PrintToString(std::string(line)));
    EXPECT_GAME(line, start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
  }
}

TEST(duel_transcript, A2000CharacterLineIsTwoCommands) {
  // 1023 characters, then the 977 left before the line end.
  EXPECT_GAME(games::line_of_2000,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, A1024CharacterLineEndingInAShootsAsItsSecondCommand) {
  EXPECT_GAME(games::line_of_1024_ending_in_a,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(hit, basic, {.hp = 35, .ammo = 15, .distance = "Close"}, {.hp = 69}));
}

TEST(duel_transcript, A1023CharacterLineIsFollowedByAnEmptyCommand) {
  EXPECT_GAME(games::line_of_1023,
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, AZeroByteEndsTheCommandAndTheRestOfItsLineIsIgnored) {
  EXPECT_GAME(games::zero_bytes[0],
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}));
  EXPECT_GAME(games::zero_bytes[1],
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
  // The line end after the zero byte ends the same command: no extra turn.
  EXPECT_GAME(games::zero_bytes[2],
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                  turn(hit, drain, {.hp = 43, .ammo = 14, .distance = "Close"}, {.hp = 21}));
}

TEST(duel_transcript, ALastLineWithoutALineEndIsStillPlayed) {
  EXPECT_GAME(games::last_lines_without_a_line_end[0],
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}));
  EXPECT_GAME(games::last_lines_without_a_line_end[1],
              start() + turn("", chase, {}, {}) + turn(reloaded, chase, {.distance = "Close"}, {}));
}

TEST(duel_transcript, AGameFarLargerThanAPipeIsPlayedToTheEnd) {
  // Stepping back for ever: every turn is the same and nobody falls.
  constexpr std::size_t turns = games::endless_turns;
  const std::string head = start();
  const std::string one_turn = turn("", chase, {}, {});
  const program_run run =
      run_program(DUEL_PATH, endless_game(turns), {.time_limit = games::endless_game_limit});
  // Screen by screen, turn 0 being the start screen: the first screen that
  // differs is reported, however small the change. The last one is compared
  // with all that is left, so that output beyond it is caught too.
  std::string_view rest = run.out;
  for (std::size_t n = 0; n <= turns; ++n) {
    const std::string_view expected = n == 0 ? head : one_turn;
    const std::string_view shown = n == turns ? rest : rest.substr(0, expected.size());
    if (shown != expected) {
      ADD_FAILURE() << "The output has " << run.out.size() << " bytes, the transcript "
                    << head.size() + turns * one_turn.size() << "; compared a screen at a time:\n"
                    << transcript::difference(expected, shown, n);
      break;
    }
    rest.remove_prefix(shown.size());
  }
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, 0);
}

TEST(duel_transcript, InputEndingMidFightLeavesThePromptWithoutALineEnd) {
  const program_run run = play(games::input_ending_mid_fight);
  const std::string expected = start() + turn(reloaded, chase, {.distance = "Close"}, {}) +
                               turn("Nice, you healed 62 HP.\n", heavy,
                                    {.hp = 20, .medicine = 9, .distance = "Close"}, {.hp = 108});
  if (run.out != expected) {
    ADD_FAILURE() << transcript::difference(expected, run.out);
  }
  ASSERT_GE(run.out.size(), 2U);
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "> ");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
