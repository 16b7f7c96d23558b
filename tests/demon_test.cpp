// The computer-driven demon: creation, hit points, its four moves and the
// fixed rule that picks one of them every turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "duel.h"
#include "duel_test_support.h"
#include "failing_allocation.h"

namespace {

// The top 32-bit value, used as a distance past FAR. It can only count as out of reach when
// distances are compared as unsigned; read as a signed number it would be -1 and sort below CLOSE.
constexpr distance_type farthest = static_cast<distance_type>(0xFFFFFFFFU);

// An unarmed villager standing CLOSE, with room to take many blows.
[[nodiscard]] villager sturdy_villager() {
  // Passing null gives the villager no weapon. Both hp and max_hp are raised because healing stops
  // at a villager's max_hp, and 1000 hit points outlast every run of turns below, so no death line
  // mixes into the expected text.
  villager target = game_villager(nullptr);
  target.hp = 1000;
  target.max_hp = 1000;
  target.distance = CLOSE;
  return target;
}

const std::string chase_line = "The demon Cyberdemon is chasing you.\n";
// The 15 is the damage of the demon from game_demon, so this line only fits rows that leave that
// damage unchanged.
const std::string basic_line = "RAAAAAGH! Cyberdemon attacks you to deal 15 damage.\n";
const std::string kill_line = "You killed the demon Cyberdemon !!\n";

// The caller passes the damage already doubled, as the move deals it: a demon with damage 15 is
// announced with 30.
[[nodiscard]] std::string heavy_line(std::int32_t dealt) {
  return "BAM! Cyberdemon attacks you with all his strength to deal " + std::to_string(dealt) +
         " damage.\n";
}

// Both numbers come from integer halving: dealt is half the demon's damage and regenerated is half
// of dealt. Damage 15 gives 7 and then 3, damage 40 gives 20 and then 10.
[[nodiscard]] std::string drain_line(std::int32_t dealt, std::int32_t regenerated) {
  return "SLURRRRP! Cyberdemon attacks you to deal " + std::to_string(dealt) +
         " damage and regenerates " + std::to_string(regenerated) + " HP.\n";
}

// ---------------------------------------------------------------- creation

using demon_records = heap_balance;

// One call of init_demon and its results. The inputs run hit points then damage, while the results
// run damage then max_hp, so a new row must swap the order.
struct creation_case {
  demon_category category;
  std::int32_t base_hp;
  std::int32_t base_damage;
  std::int32_t damage;
  std::int32_t max_hp;
};

// The category's numeric value is the multiplier: NIGHTMARE turns 40 and 5 into 120 and 15, so it
// counts as 3, PARASITE as 1 and TOM_NOOK as 5. The last row pins the category as unsigned: 2
// times 4294967295 saturates at int_max, whereas a category read as -1 would give -2.
constexpr creation_case creations[] = {
    {NIGHTMARE, 40, 5, 15, 120},  // the game's demon
    {PARASITE, 40, 5, 5, 40},
    {TOM_NOOK, 40, 5, 25, 200},
    {static_cast<demon_category>(0), 40, 5, 0, 0},
    {NIGHTMARE, -40, -5, -15, -120},
    // Products beyond the 32-bit range saturate instead of wrapping.
    {NIGHTMARE, int_max, int_min, int_min, int_max},
    {static_cast<demon_category>(0xFFFFFFFFU), 2, -2, int_min, int_max},
};

TEST_F(demon_records, InitDemonMultipliesTheBaseValuesByTheCategory) {
  for (const creation_case& c : creations) {
    const owned_demon made(init_demon(c.category, "Cyberdemon", c.base_hp, c.base_damage, FAR));
    // A fatal assertion, because every check after it dereferences the pointer.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->category, c.category);
    EXPECT_STREQ(made->name, "Cyberdemon");
    EXPECT_EQ(made->damage, c.damage) << "category " << c.category;
    EXPECT_EQ(made->max_hp, c.max_hp) << "category " << c.category;
    // A new demon starts with full hit points, so hp is compared with the expected max_hp.
    EXPECT_EQ(made->hp, c.max_hp) << "category " << c.category;
    EXPECT_EQ(made->range, FAR);
  }
}

TEST_F(demon_records, InitDemonCutsALongNameToFortyNineCharacters) {
  // 49 is the longest name kept whole, 50 the shortest that loses a character, and 4000 goes far
  // past the limit.
  for (const std::size_t length : {49U, 50U, 60U, 4000U}) {
    const std::string name(length, 'd');
    const owned_demon made(init_demon(NIGHTMARE, name.c_str(), 40, 5, CLOSE));
    ASSERT_NE(made, nullptr);
    // The view ends at the first null character, so equality also proves that the shortened name
    // is terminated right after its 49th character.
    EXPECT_EQ(std::string_view(made->name), std::string(49, 'd')) << length << " characters";
    // Fields other than the name are checked too, since a copy running past the name's space could
    // overwrite them.
    EXPECT_EQ(made->category, NIGHTMARE);
    EXPECT_EQ(made->damage, 15);
  }
}

TEST_F(demon_records, InitDemonWithoutANameAllocatesNothing) {
  EXPECT_EQ(init_demon(NIGHTMARE, nullptr, 40, 5, CLOSE), nullptr);
  // The missing name has to be noticed before any memory is requested; allocating first and
  // freeing afterwards would fail here.
  EXPECT_EQ(allocations_asked(), 0U);
}

TEST_F(demon_records, InitDemonGivesBackNothingButNullWhenMemoryRunsOut) {
  expect_null_and_no_block_when_memory_runs_out(
      [] { return init_demon(NIGHTMARE, "Cyberdemon", 40, 5, CLOSE); },
      [](demon* made) {
        // This callable receives a finished demon and has to release it. The hit points, 40 times
        // 3, are read before destroy_demon because the record is gone afterwards.
        EXPECT_EQ(made->hp, 120);
        destroy_demon(made);
      });
}

TEST_F(demon_records, DestroyDemonAcceptsNothing) { destroy_demon(nullptr); }

// -------------------------------------------------------------- hit points

struct hp_case {
  std::int32_t hp;
  std::int32_t amount;
  // The exact difference hp minus amount, held within the 32-bit range. It may be negative, and a
  // negative amount raises it.
  std::int32_t hp_after;
  // True whenever hp_after is zero or less, even if the demon was already down before the blow.
  bool killed;
};

// The last three rows leave the 32-bit range: -10 minus int_max would be -2147483657 and stays at
// int_min, while 10 minus int_min would be 2147483658 and stays at int_max.
constexpr hp_case hp_updates[] = {
    {120, 51, 69, false},
    {52, 51, 1, false},  // one hit point left is still standing
    {51, 51, 0, true},
    {50, 51, -1, true},
    {-1, 0, -1, true},       // a fallen demon is announced again
    {120, -10, 130, false},  // no cap at max_hp
    {-10, int_max, int_min, true},
    {10, int_min, int_max, false},
    {int_min, 1, int_min, true},  // never wraps back to life
};

TEST(demon_hp, UpdateSubtractsWithoutBoundsAndAnnouncesEveryFatalBlow) {
  for (const hp_case& c : hp_updates) {
    // Each row gets a fresh demon, so no hit points carry over from the row before.
    demon target = game_demon();
    target.hp = c.hp;
    const std::string written = output_of([&] { update_demon_hp(&target, c.amount); });
    EXPECT_EQ(written, c.killed ? kill_line : "") << c.hp << " minus " << c.amount;
    EXPECT_EQ(target.hp, c.hp_after) << c.hp << " minus " << c.amount;
    EXPECT_EQ(target.max_hp, 120);
  }
}

TEST(demon_hp, AnAbsentDemonIsLeftAlone) {
  EXPECT_EQ(output_of([] { update_demon_hp(nullptr, 100); }), "");
}

// ------------------------------------------------------------------- moves

enum class move { chase, basic, drain, heavy };

// Lets a table row name its move as data. Pointers are handed on unchecked, which
// AbsentFightersAreLeftAlone relies on to bring null to the moves themselves. A new enumerator
// needs its own case: without one nothing happens, and that test would pass without having called
// the move.
void play(move chosen, demon* attacker, villager* target) {
  switch (chosen) {
    case move::chase:
      chase(attacker, target);
      return;
    case move::basic:
      basic_attack(attacker, target);
      return;
    case move::drain:
      draining_attack(attacker, target);
      return;
    case move::heavy:
      heavy_attack(attacker, target);
      return;
  }
}

// The fields from damage to distance set up the fighters, and those from written onward are the
// expected outcome. The villager's max_hp is not a column; the test fixes it at 50.
struct move_case {
  std::string what;
  move chosen;
  std::int32_t damage;
  std::int32_t demon_hp;
  std::int32_t max_hp;
  std::int32_t villager_hp;
  distance_type distance;
  // The whole output in order, so it also pins whether a death is told before or after the blow.
  std::string written;
  std::int32_t demon_hp_after;
  std::int32_t villager_hp_after;
  distance_type distance_after;
};

// This table must stay below the line constants: objects in one file are initialized in order of
// definition, and the rows copy those strings. A heavy attack deals twice the damage and costs the
// demon max_hp / 10, truncated toward zero: 120 and 125 both cost 12, 9 costs nothing, and -125
// costs -12, lifting hp from 9 to 21. It updates the villager, then the demon, then prints its own
// line, so both deaths come first; a basic attack prints its line before the death.
const std::vector<move_case> moves = {
    {"chase from FAR", move::chase, 15, 120, 120, 50, FAR, chase_line, 120, 50, NEAR},
    {"chase from NEAR", move::chase, 15, 120, 120, 50, NEAR, chase_line, 120, 50, CLOSE},
    {"chase at CLOSE still tells", move::chase, 15, 120, 120, 50, CLOSE, chase_line, 120, 50,
     CLOSE},
    {"basic attack", move::basic, 15, 60, 120, 50, CLOSE, basic_line, 60, 35, CLOSE},
    {"basic attack fells: its line, then the death", move::basic, 15, 60, 120, 15, CLOSE,
     basic_line + "You died.\n", 60, 0, CLOSE},
    {"drain at 20 of 120", move::drain, 15, 20, 120, 50, CLOSE, drain_line(7, 3), 23, 43, CLOSE},
    {"drain regenerates past max_hp", move::drain, 15, 119, 120, 50, CLOSE, drain_line(7, 3), 122,
     43, CLOSE},
    {"drain fells: the death first", move::drain, 15, 20, 120, 5, CLOSE,
     "You died.\n" + drain_line(7, 3), 23, -2, CLOSE},
    {"drain with damage 1 still updates the villager", move::drain, 1, 20, 120, 0, CLOSE,
     "You died.\n" + drain_line(0, 0), 20, 0, CLOSE},
    {"drain halves toward zero", move::drain, -15, 20, 120, 40, CLOSE, drain_line(-7, -3), 17, 47,
     CLOSE},
    {"heavy attack at 120 of 120", move::heavy, 15, 120, 120, 50, CLOSE, heavy_line(30), 108, 20,
     CLOSE},
    {"heavy attack fells: death, then the blow, cost paid", move::heavy, 15, 120, 120, 30, CLOSE,
     "You died.\n" + heavy_line(30), 108, 0, CLOSE},
    {"heavy attack's cost fells the demon", move::heavy, 15, 12, 120, 50, CLOSE,
     kill_line + heavy_line(30), 0, 20, CLOSE},
    {"both fall to one heavy attack", move::heavy, 15, 5, 120, 10, CLOSE,
     "You died.\n" + kill_line + heavy_line(30), -7, -20, CLOSE},
    {"heavy cost for max_hp 125", move::heavy, 15, 125, 125, 50, CLOSE, heavy_line(30), 113, 20,
     CLOSE},
    {"heavy cost for max_hp 30", move::heavy, 15, 30, 30, 50, CLOSE, heavy_line(30), 27, 20, CLOSE},
    {"heavy cost for max_hp 9", move::heavy, 15, 9, 9, 50, CLOSE, heavy_line(30), 9, 20, CLOSE},
    {"heavy cost for max_hp 0", move::heavy, 15, 9, 0, 50, CLOSE, heavy_line(30), 9, 20, CLOSE},
    {"heavy cost for a negative max_hp", move::heavy, 15, 9, -125, 50, CLOSE, heavy_line(30), 21,
     20, CLOSE},
    // Twice the damage, and the cost of the top max_hp, stay inside 32 bits.
    {"heavy attack beyond the top", move::heavy, int_max, int_max, int_max, 50, CLOSE,
     "You died.\n" + heavy_line(int_max), int_max - 214748364, 50 - int_max, CLOSE},
    {"heavy attack beyond the bottom", move::heavy, int_min, int_min, int_min, 50, CLOSE,
     kill_line + heavy_line(int_min), int_min + 214748364, 50, CLOSE},
};

TEST(demon_moves, EachMoveDealsRegeneratesAndTellsByTheRules) {
  for (const move_case& c : moves) {
    demon attacker = game_demon();
    attacker.damage = c.damage;
    attacker.hp = c.demon_hp;
    attacker.max_hp = c.max_hp;
    villager target = sturdy_villager();
    target.hp = c.villager_hp;
    // The ceiling matters for rows with negative damage, which heal the villager: 40 plus 7 gives
    // 47, but the heavy attack beyond the bottom leaves him at 50.
    target.max_hp = 50;
    target.distance = c.distance;
    const std::string written = output_of([&] { play(c.chosen, &attacker, &target); });
    EXPECT_EQ(written, c.written) << c.what;
    EXPECT_EQ(attacker.hp, c.demon_hp_after) << c.what;
    EXPECT_EQ(attacker.max_hp, c.max_hp) << c.what;
    EXPECT_EQ(attacker.damage, c.damage) << c.what;
    EXPECT_EQ(target.hp, c.villager_hp_after) << c.what;
    EXPECT_EQ(target.distance, c.distance_after) << c.what;
  }
}

TEST(demon_moves, AbsentFightersAreLeftAlone) {
  for (const move chosen : {move::chase, move::basic, move::drain, move::heavy}) {
    demon attacker = game_demon();
    villager target = sturdy_villager();
    // From FAR a chase would visibly move the villager to NEAR; at CLOSE the distance check below
    // could not tell whether it had run.
    target.distance = FAR;
    const std::string written = output_of([&] {
      play(chosen, nullptr, &target);
      play(chosen, &attacker, nullptr);
    });
    EXPECT_EQ(written, "");
    EXPECT_EQ(attacker.hp, 120);
    EXPECT_EQ(target.hp, 1000);
    EXPECT_EQ(target.distance, FAR);
  }
}

// ------------------------------------------------------------ the decision

struct decision_case {
  std::string what;
  distance_type demon_range;
  distance_type distance;
  std::int32_t demon_hp;
  std::int32_t max_hp;
  std::string written;  // the line that names the move
};

// Reach is decided first: a distance greater than the range means a chase, whatever the hit
// points, as the row with 10 of 120 shows. Then 4 x hp is weighed against max_hp: above 3 x max_hp
// is heavy, below max_hp is drain, and both borders are basic. For 120, 91 gives 364 against 360
// and 29 gives 116 against 120. For int_max, 1610612736 gives 6442450944 against 6442450941. Like
// the moves table, it must follow the line constants it copies.
const std::vector<decision_case> decisions = {
    {"out of reach: chase", CLOSE, NEAR, 120, 120, chase_line},
    {"far out of reach: chase", CLOSE, FAR, 10, 120, chase_line},
    {"above three quarters: heavy", CLOSE, CLOSE, 91, 120, heavy_line(30)},
    {"exactly three quarters: basic", CLOSE, CLOSE, 90, 120, basic_line},
    {"exactly a quarter: basic", CLOSE, CLOSE, 30, 120, basic_line},
    {"below a quarter: drain", CLOSE, CLOSE, 29, 120, drain_line(7, 3)},
    {"fallen: drain", CLOSE, CLOSE, 0, 120, drain_line(7, 3)},
    {"range NEAR attacks at NEAR", NEAR, NEAR, 60, 120, basic_line},
    {"range NEAR chases from FAR", NEAR, FAR, 60, 120, chase_line},
    {"range FAR never chases", FAR, FAR, 60, 120, basic_line},
    // Distances are ordered as unsigned values: beyond FAR is out of reach.
    {"range FAR chases beyond FAR", FAR, farthest, 60, 120, chase_line},
    // The fractions hold for the largest max_hp, where 4 x hp leaves 32 bits.
    {"just above three quarters of the top", CLOSE, CLOSE, 1610612736, int_max, heavy_line(30)},
    {"just below three quarters of the top", CLOSE, CLOSE, 1610612735, int_max, basic_line},
    {"just above a quarter of the top", CLOSE, CLOSE, 536870912, int_max, basic_line},
    {"just below a quarter of the top", CLOSE, CLOSE, 536870911, int_max, drain_line(7, 3)},
};

TEST(demon_action, PicksOneMoveByReachAndRemainingHitPoints) {
  for (const decision_case& c : decisions) {
    demon attacker = game_demon();
    attacker.range = c.demon_range;
    attacker.hp = c.demon_hp;
    attacker.max_hp = c.max_hp;
    villager target = sturdy_villager();
    target.distance = c.distance;
    const std::string written = output_of([&] { demon_action(&attacker, &target); });
    // Only the text is compared, as it is enough to identify the move; the effects are checked in
    // demon_moves. No row ends in a death, which would add a line.
    EXPECT_EQ(written, c.written) << c.what;
  }
}

TEST(demon_action, AbsentFightersAreLeftAlone) {
  demon attacker = game_demon();
  villager target = sturdy_villager();
  const std::string written = output_of([&] {
    demon_action(nullptr, &target);
    demon_action(&attacker, nullptr);
  });
  // With both fighters present, this demon at full health would open with a heavy attack, leaving
  // 108 and 970 hit points, so any action would show in these checks.
  EXPECT_EQ(written, "");
  EXPECT_EQ(attacker.hp, 120);
  EXPECT_EQ(target.hp, 1000);
}

// Whole runs of demon turns, with nobody hitting the demon in between.
struct turn_seen {
  // The text printed during one turn; the other fields hold the state right after it.
  std::string written;
  std::int32_t demon_hp;
  std::int32_t villager_hp;
  distance_type distance;
};

// Works on the caller's fighters by reference, so each turn starts from what the last one left.
// Output is captured per turn, which keeps every line tied to the turn that printed it.
[[nodiscard]] std::vector<turn_seen> turns(demon& attacker, villager& target, int count) {
  std::vector<turn_seen> seen;
  for (int i = 0; i < count; ++i) {
    const std::string written = output_of([&] { demon_action(&attacker, &target); });
    seen.push_back({written, attacker.hp, target.hp, target.distance});
  }
  return seen;
}

void expect_turns(const std::vector<turn_seen>& seen, const std::vector<turn_seen>& expected) {
  // Stops this helper before the loop could index past the shorter list. A fatal assertion returns
  // only from the function it stands in, which must return void.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].written, expected[i].written) << "turn " << i + 1;
    EXPECT_EQ(seen[i].demon_hp, expected[i].demon_hp) << "turn " << i + 1;
    EXPECT_EQ(seen[i].villager_hp, expected[i].villager_hp) << "turn " << i + 1;
    EXPECT_EQ(seen[i].distance, expected[i].distance) << "turn " << i + 1;
  }
}

// Chasing costs no hit points and uses up the turn, so the first blow falls on the third, when 120
// of 120 calls for a heavy attack.
TEST(demon_action, ChasesFromFarInTwoTurnsThenStrikes) {
  demon attacker = game_demon();
  villager target = sturdy_villager();
  target.distance = FAR;
  expect_turns(turns(attacker, target, 3), {
                                               {chase_line, 120, 1000, NEAR},
                                               {chase_line, 120, 1000, CLOSE},
                                               {heavy_line(30), 108, 970, CLOSE},
                                           });
}

// Each heavy attack costs 12, so the demon chooses at 120, 108 and 96, all above 90, three
// quarters of its maximum. At 84 it turns to basic attacks, which cost nothing and keep it there.
TEST(demon_action, ThreeHeavyAttacksInARowThenPlainOnes) {
  demon attacker = game_demon();
  villager target = sturdy_villager();
  expect_turns(turns(attacker, target, 4), {
                                               {heavy_line(30), 108, 970, CLOSE},
                                               {heavy_line(30), 96, 940, CLOSE},
                                               {heavy_line(30), 84, 910, CLOSE},
                                               {basic_line, 84, 895, CLOSE},
                                           });
}

TEST(demon_action, ADrainFromTwentyEightLiftsItIntoPlainAttacks) {
  demon attacker = game_demon();
  // Just below 30, a quarter of 120, so one drain's 3 regenerated hit points are enough to cross
  // the border to 31.
  attacker.hp = 28;
  villager target = sturdy_villager();
  expect_turns(turns(attacker, target, 2), {
                                               {drain_line(7, 3), 31, 993, CLOSE},
                                               {basic_line, 31, 978, CLOSE},
                                           });
}

TEST(demon_action, RegenerationCanCarryADemonAboveItsMaximum) {
  // PARASITE multiplies by 1, so the base values stay as given. High damage on a tiny maximum lets
  // a single drain regenerate 10, more than the full 8.
  const owned_demon parasite(init_demon(PARASITE, "Cyberdemon", 8, 40, CLOSE));
  ASSERT_NE(parasite, nullptr);
  EXPECT_EQ(parasite->max_hp, 8);
  EXPECT_EQ(parasite->damage, 40);
  parasite->hp = 1;  // below a quarter of 8
  villager target = sturdy_villager();
  // The drain lifts it to 11, above three quarters of 8, and the heavy attack
  // that follows costs nothing: a tenth of 8 truncates to 0.
  expect_turns(turns(*parasite, target, 2), {
                                                {drain_line(20, 10), 11, 980, CLOSE},
                                                {heavy_line(80), 11, 900, CLOSE},
                                            });
}

}  // namespace
