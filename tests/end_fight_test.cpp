// The end-of-fight check: the fight is over once either fighter is left at 0
// hit points or fewer, and not a moment before.
#include <gtest/gtest.h>

#include <cstdint>

#include "duel.h"
#include "duel_test_support.h"

namespace {

struct standing_case {
  std::int32_t villager_hp;
  std::int32_t demon_hp;
  bool over;
};

constexpr standing_case standings[] = {
    {50, 120, false},   {1, 1, false},  // one hit point left is still standing
    {0, 120, true},     {50, 0, true},  // exactly 0 has fallen
    {0, 0, true},       {-10, 120, true},   {50, -30, true},
    {int_min, 1, true}, {1, int_min, true}, {int_max, int_max, false},
};

TEST(end_fight, TheFightIsOverOnceEitherFighterHasNoHitPointsLeft) {
  gun carried = game_gun();
  for (const standing_case& c : standings) {
    villager player = game_villager(&carried);
    demon opponent = game_demon();
    player.hp = c.villager_hp;
    opponent.hp = c.demon_hp;
    bool over = !c.over;
    // The check only tells: the turn loop draws the final panels itself.
    EXPECT_EQ(output_of([&] { over = end_fight(&player, &opponent); }), "");
    EXPECT_EQ(over, c.over) << "villager " << c.villager_hp << ", demon " << c.demon_hp;
    EXPECT_EQ(player.hp, c.villager_hp);
    EXPECT_EQ(opponent.hp, c.demon_hp);
  }
}

}  // namespace
