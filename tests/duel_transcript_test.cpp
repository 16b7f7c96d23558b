// Whole games of the built `duel`, played through standard input: what the
// player sees must match, byte for byte, a transcript worked out by hand from
// the rules.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "duel_endless_game.h"
#include "duel_expected_screen.h"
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

TEST(duel_transcript, EmptyInputShowsTheStartAndNoPrompt) { EXPECT_GAME("", start()); }

TEST(duel_transcript, AnEmptyLineWastesTheTurnAndTheDemonCloses) {
  EXPECT_GAME("\n", start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
}

TEST(duel_transcript, ThreeEmptyLinesLetTheDemonWin) {
  EXPECT_GAME("\n\n\n",
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}) +
                  lost(no_such_action, died + heavy, {.hp = -10, .distance = "Close"}, {.hp = 96}));
}

TEST(duel_transcript, ThreeShotsKillTheDemonBeforeItActs) {
  EXPECT_GAME("a\na\na\n",
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                  turn(hit, drain, {.hp = 43, .ammo = 14, .distance = "Close"}, {.hp = 21}) +
                  won(killed + hit, {.hp = 43, .ammo = 13, .distance = "Close"}, {.hp = -30}));
}

TEST(duel_transcript, ReloadingRefillsTheMagazine) {
  const std::string reloaded = "You reload your gun";
  EXPECT_GAME("a\na\nr\na\n",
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
  EXPECT_GAME("z+\nh\na\n",
              start() + turn("", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}) +
                  turn("Nice, you healed 25 HP.\n", heavy,
                       {.hp = 15, .medicine = 9, .distance = "Close"}, {.hp = 96}) +
                  lost(hit, basic + died, {.hp = 0, .ammo = 15, .medicine = 9, .distance = "Close"},
                       {.hp = 45}));
}

TEST(duel_transcript, TheVillagerStandsOnWithOneHitPoint) {
  const std::string reloaded = "You reload your gun";
  const std::string healed = "Nice, you healed 25 HP.\n";
  EXPECT_GAME(
      "a\nr\nr\nh\nr\na\nr\n",
      start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 35, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 20, .distance = "Close"}, {.hp = 69}) +
          turn(healed, basic, {.hp = 30, .medicine = 9, .distance = "Close"}, {.hp = 69}) +
          turn(reloaded, basic, {.hp = 15, .medicine = 9, .distance = "Close"}, {.hp = 69}) +
          turn(hit, drain, {.hp = 8, .ammo = 15, .medicine = 9, .distance = "Close"}, {.hp = 21}) +
          turn(reloaded, drain, {.hp = 1, .medicine = 9, .distance = "Close"}, {.hp = 24}));
}

TEST(duel_transcript, ReloadingFirstRunsIntoTheDemonsLine) {
  EXPECT_GAME("r\n", start() + turn("You reload your gun", chase, {.distance = "Close"}, {}));
}

TEST(duel_transcript, EveryCommandReachesItsAction) {
  // Prepare (already full: silent), heal (at full health: reported, capped),
  // step back (the demon follows), step forward (already close: refused).
  EXPECT_GAME("p\nh\ns-\nz+\n",
              start() + turn("", chase, {.distance = "Close"}, {}) +
                  turn("Nice, you healed 62 HP.\n", heavy,
                       {.hp = 20, .medicine = 9, .distance = "Close"}, {.hp = 108}) +
                  turn("", chase, {.hp = 20, .medicine = 9, .distance = "Close"}, {.hp = 108}) +
                  lost("Too close.\n", died + heavy,
                       {.hp = -10, .medicine = 9, .distance = "Close"}, {.hp = 96}));
}

TEST(duel_transcript, StepsBackAndForthBetweenNearAndFar) {
  // From NEAR a step back reaches FAR and the demon's chase brings it back to
  // NEAR; a step forward then closes in, and the demon strikes.
  EXPECT_GAME("s-\ns-\nz+\n", start() + turn("", chase, {}, {}) + turn("", chase, {}, {}) +
                                  turn("", heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, NearMissesOfACommandMatchNothing) {
  // Nothing is trimmed or folded: blanks, a carriage return, case and bytes
  // beyond ASCII all stay part of the command.
  for (const std::string_view line :
       {"a \n", "A\n", " a\n", "a\r\n", "aa\n", "z+ \n", "s\n", "a\xc2\xa0\n", "\xff\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(line)));
    EXPECT_GAME(line, start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
  }
}

TEST(duel_transcript, A2000CharacterLineIsTwoCommands) {
  // 1023 characters, then the 977 left before the line end.
  EXPECT_GAME(std::string(2000, 'a') + "\n",
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, A1024CharacterLineEndingInAShootsOnTheSecondRead) {
  EXPECT_GAME(std::string(1024, 'a') + "\n",
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(hit, basic, {.hp = 35, .ammo = 15, .distance = "Close"}, {.hp = 69}));
}

TEST(duel_transcript, A1023CharacterLineIsFollowedByAnEmptyCommand) {
  EXPECT_GAME(std::string(1023, 'a') + "\n",
              start() + turn(no_such_action, chase, {.distance = "Close"}, {}) +
                  turn(no_such_action, heavy, {.hp = 20, .distance = "Close"}, {.hp = 108}));
}

TEST(duel_transcript, AZeroByteEndsTheCommandAndTheRestOfTheReadIsIgnored) {
  using namespace std::string_literals;
  EXPECT_GAME("a\0junk\n"s,
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}));
  EXPECT_GAME("\0a\n"s, start() + turn(no_such_action, chase, {.distance = "Close"}, {}));
  // The line end after the zero byte belongs to the same read: no extra turn.
  EXPECT_GAME("a\0\na\n"s,
              start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}) +
                  turn(hit, drain, {.hp = 43, .ammo = 14, .distance = "Close"}, {.hp = 21}));
}

TEST(duel_transcript, ALastLineWithoutALineEndIsStillPlayed) {
  EXPECT_GAME("a", start() + turn(hit, chase, {.ammo = 15, .distance = "Close"}, {.hp = 69}));
  EXPECT_GAME("s-\nr", start() + turn("", chase, {}, {}) +
                           turn("You reload your gun", chase, {.distance = "Close"}, {}));
}

TEST(duel_transcript, AGameFarLargerThanAPipeIsPlayedToTheEnd) {
  // Stepping back for ever: every turn is the same and nobody falls. The input
  // and the output are each many times what a pipe holds at once.
  constexpr std::size_t turns = 200000;
  const std::string head = start();
  const std::string one_turn = turn("", chase, {}, {});
  const program_run run = play(endless_game(turns));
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
  const program_run run = play("r\nh\n");
  const std::string expected = start() +
                               turn("You reload your gun", chase, {.distance = "Close"}, {}) +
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
