// The player's fighter: creation and release, hit points, and the actions
// behind the commands (shoot, heal, step, prepare medicine).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "duel.h"
#include "duel_test_support.h"
#include "failing_allocation.h"

namespace {

// Distances that no step produces; the range test must still order them as
// unsigned values, beyond FAR.
constexpr distance_type beyond_far = static_cast<distance_type>(0x80000000U);
// Read as a signed 32-bit number this is -1 and beyond_far is the lowest value there is, so a
// signed comparison would place both below FAR instead of above it.
constexpr distance_type farthest = static_cast<distance_type>(0xFFFFFFFFU);

// ---------------------------------------------------------------- creation

using villager_records = heap_balance;

// The ten doses and the distance NEAR are not arguments: init_villager sets them itself, and the
// one hit point argument fills both hp and max_hp.
TEST_F(villager_records, InitVillagerStartsAtFullHealthWithTenDosesStandingNear) {
  gun* const carried = init_gun("BFG", 50, FAR, 16);
  ASSERT_NE(carried, nullptr);
  const owned_villager made(init_villager("Isabelle", 50, carried, 1));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "Isabelle");
  EXPECT_EQ(made->hp, 50);
  EXPECT_EQ(made->max_hp, 50);
  EXPECT_EQ(made->gun, carried);
  EXPECT_EQ(made->mastery, 1);
  EXPECT_EQ(made->medicine, 10);
  EXPECT_EQ(made->distance, NEAR);
}

// Creation neither checks nor clamps: zero, negative and extreme hit points go unchanged into hp
// and max_hp, and a negative mastery is kept as well.
TEST_F(villager_records, InitVillagerKeepsOddValuesAndAcceptsNoGun) {
  for (const std::int32_t hp : {0, -5, int_min, int_max}) {
    const owned_villager made(init_villager("Isabelle", hp, nullptr, -3));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->hp, hp);
    EXPECT_EQ(made->max_hp, hp);
    EXPECT_EQ(made->gun, nullptr);
    EXPECT_EQ(made->mastery, -3);
  }
}

// 49 characters is the longest name kept whole and 50 the first to lose one; the larger lengths
// show that the cut does not depend on how far the name runs over.
TEST_F(villager_records, InitVillagerCutsALongNameToFortyNineCharacters) {
  for (const std::size_t length : {49U, 50U, 60U, 4000U}) {
    const std::string name(length, 'v');
    const owned_villager made(init_villager(name.c_str(), 50, nullptr, 1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string_view(made->name), std::string(49, 'v')) << length << " characters";
    // A long name that ran past its room could spoil other fields, so two of them are checked as
    // well.
    EXPECT_EQ(made->hp, 50);
    EXPECT_EQ(made->gun, nullptr);
  }
}

TEST_F(villager_records, InitVillagerWithoutANameAllocatesNothingAndLeavesTheGun) {
  // This gun is a local object, not a heap block, so init_villager must not release it when it
  // refuses the name.
  gun carried = game_gun();
  EXPECT_EQ(init_villager(nullptr, 50, &carried, 1), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
}

// Ownership of the gun passes to the villager on success alone. After a failure the caller still
// holds it and can try again, which the sweep does with the same gun.
TEST_F(villager_records, FailedInitVillagerLeavesTheGunWithTheCaller) {
  for (const failure_mode mode : {failure_mode::once, failure_mode::keep_failing}) {
    // Made anew for each mode, because destroy_villager at the end of the round releases it.
    gun* const carried = init_gun("BFG", 50, FAR, 16);
    ASSERT_NE(carried, nullptr);
    villager* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = init_villager("Isabelle", 50, carried, 1); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            // Only the caller's gun is still held, and it is as it was.
            EXPECT_EQ(blocks_held(), held_at_start() + 1) << "allocation " << n;
            EXPECT_STREQ(carried->name, "BFG");
            EXPECT_EQ(carried->ammo, 16);
          } else {
            // Inside a lambda ASSERT leaves the lambda, not the test. The test then still reaches
            // destroy_villager, which accepts null.
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->gun, carried);
          }
        });
    // One run in which the single allocation fails, then one that succeeds.
    EXPECT_EQ(runs, 2U) << "a villager is one allocation";
    destroy_villager(made);  // and the gun with it
  }
}

TEST_F(villager_records, DestroyVillagerReleasesItsGunToo) {
  gun* const carried = init_gun("BFG", 50, FAR, 16);
  villager* const armed = init_villager("Isabelle", 50, carried, 1);
  villager* const unarmed = init_villager("Tom", 50, nullptr, 1);
  ASSERT_NE(armed, nullptr);
  ASSERT_NE(unarmed, nullptr);
  // One block for the gun and one for each villager.
  EXPECT_EQ(blocks_held(), held_at_start() + 3);
  destroy_villager(armed);
  // Two blocks go in one call, the armed villager and its gun, which leaves the unarmed one. The
  // caller must not release the gun again.
  EXPECT_EQ(blocks_held(), held_at_start() + 1);
  destroy_villager(unarmed);
  destroy_villager(nullptr);
}

// -------------------------------------------------------------- hit points

struct hp_case {
  std::int32_t hp;
  std::int32_t max_hp;
  // Subtracted from hp, so a positive amount is a blow and a negative one gives hit points back.
  std::int32_t amount;
  std::int32_t hp_after;
  // The death line is due whenever hp ends at 0 or below, whatever the amount was.
  std::string_view written;
};

// The result is hp minus amount, held within the 32-bit range and then capped at max_hp. For
// example 20 - (-10) gives 30, while 50 - (-10) gives 60 and is cut to 50. With -10 and INT32_MAX
// the difference would be -2147483657, so it stops at INT32_MIN. The order matters: a difference
// that wrapped before the cap could turn a huge gift into a death, or a huge blow into a recovery.
constexpr hp_case hp_updates[] = {
    {50, 50, 30, 20, ""},
    {50, 50, 49, 1, ""},              // one hit point left is still standing
    {50, 50, 50, 0, "You died.\n"},   // exactly spent
    {50, 50, 51, -1, "You died.\n"},  // no floor at 0
    {20, 50, -10, 30, ""},            // a negative amount gives back
    {50, 50, -10, 50, ""},            // but never above max_hp
    {0, 50, 0, 0, "You died.\n"},     // told again on every call while down
    {-5, 50, 0, -5, "You died.\n"},
    {-5, 50, -3, -2, "You died.\n"},
    {0, 0, -100, 0, "You died.\n"},  // max_hp 0: nothing lifts it above 0
    {10, 50, int_min, 50, ""},       // hp - INT32_MIN saturates, then is capped
    {-10, 50, int_max, int_min, "You died.\n"},
    {int_min, 50, 1, int_min, "You died.\n"},  // a fallen fighter never wraps back to life
    {int_max, int_max, int_min, int_max, ""},
};

TEST(villager_hp, UpdateSubtractsCapsAndAnnouncesEveryFatalBlow) {
  for (const hp_case& c : hp_updates) {
    villager target = game_villager(nullptr);
    target.hp = c.hp;
    target.max_hp = c.max_hp;
    const std::string written = output_of([&] { update_villager_hp(&target, c.amount); });
    EXPECT_EQ(written, c.written) << c.hp << "/" << c.max_hp << " minus " << c.amount;
    EXPECT_EQ(target.hp, c.hp_after) << c.hp << "/" << c.max_hp << " minus " << c.amount;
    EXPECT_EQ(target.max_hp, c.max_hp);
  }
}

// The first blow takes 50 to 0 and the second leaves it there, so both print the line. The third
// gives back 20, which lifts the villager above 0 without a word: being down is not a lasting
// state, just the value of hp.
TEST(villager_hp, RepeatedBlowsOnAFallenVillagerEachSayItDied) {
  villager target = game_villager(nullptr);
  const std::string written = output_of([&] {
    update_villager_hp(&target, 50);
    update_villager_hp(&target, 0);
    update_villager_hp(&target, -20);
  });
  EXPECT_EQ(written, "You died.\nYou died.\n");
  EXPECT_EQ(target.hp, 20);
}

TEST(villager_hp, AnAbsentVillagerIsLeftAlone) {
  EXPECT_EQ(output_of([] { update_villager_hp(nullptr, 100); }), "");
}

// -------------------------------------------------------------------- shoot

struct shot_case {
  std::string_view what;
  // When false the shooter gets a null gun. The gun of the case is still set up, so that its ammo
  // can be seen to stay as it was.
  bool armed;
  std::int32_t ammo;
  distance_type gun_range;
  distance_type distance;
  // The least value that both the villager's distance and the gun's range must reach for a hit;
  // equal is enough.
  distance_type demon_range;
  std::int32_t demon_hp;
  std::int32_t damage;
  // Added to the gun's damage: 50 and 1 make the 51 of the usual hit, which takes the demon from
  // 120 to 69.
  std::int32_t mastery;
  std::string_view written;
  std::int32_t ammo_after;
  std::int32_t demon_hp_after;
};

constexpr std::string_view out_of_range = "No demon in range.\n";
constexpr std::string_view empty_gun = "Empty gun : You gotta reload.\n";
constexpr std::string_view hit_51 = "BAM! Cyberdemon lost 51 HP.\n";

// The cases follow the order of the checks in shoot: no gun, then no ammo, then the range. The
// round is spent between the last two, so a shot out of range costs one while the first two
// refusals cost nothing. The demon loses its hit points before the hit is reported, which is why
// the kill line comes first. In the last case INT32_MIN - 1 stays at INT32_MIN, and 100 minus that
// stops at INT32_MAX, so the demon gains and no kill is told.
constexpr shot_case shots[] = {
    {"no gun", false, 16, FAR, CLOSE, CLOSE, 120, 50, 1, "Equip a gun before trying to use one.\n",
     16, 120},
    {"empty magazine", true, 0, FAR, CLOSE, CLOSE, 120, 50, 1, empty_gun, 0, 120},
    {"ammo below zero", true, -1, FAR, CLOSE, CLOSE, 120, 50, 1, empty_gun, -1, 120},
    {"villager nearer than the demon's range: the round is still spent", true, 1, FAR, NEAR, FAR,
     120, 50, 1, out_of_range, 0, 120},
    {"gun reaches less far than the demon's range", true, 16, NEAR, FAR, FAR, 120, 50, 1,
     out_of_range, 15, 120},
    {"equal values are in range", true, 16, FAR, FAR, FAR, 120, 50, 1, hit_51, 15, 69},
    {"a hit", true, 16, FAR, NEAR, CLOSE, 120, 50, 1, hit_51, 15, 69},
    {"the last round hits", true, 1, FAR, CLOSE, CLOSE, 120, 50, 1, hit_51, 0, 69},
    {"killing shot: kill line first, whole damage reported", true, 16, FAR, CLOSE, CLOSE, 30, 50, 1,
     "You killed the demon Cyberdemon !!\nBAM! Cyberdemon lost 51 HP.\n", 15, -21},
    {"a shot at a fallen demon announces the kill again", true, 16, FAR, CLOSE, CLOSE, -21, 50, 1,
     "You killed the demon Cyberdemon !!\nBAM! Cyberdemon lost 51 HP.\n", 15, -72},
    // Distances compared as signed numbers would put these on the wrong side.
    {"villager beyond FAR is in range of a FAR demon", true, 16, FAR, farthest, FAR, 120, 50, 1,
     hit_51, 15, 69},
    {"gun range beyond FAR is in range of a FAR demon", true, 16, beyond_far, FAR, FAR, 120, 50, 1,
     hit_51, 15, 69},
    {"a demon whose range is beyond FAR is out of every reach", true, 16, FAR, FAR, farthest, 120,
     50, 1, out_of_range, 15, 120},
    // Damage plus mastery saturates instead of wrapping.
    {"damage and mastery beyond the top", true, 16, FAR, CLOSE, CLOSE, 100, int_max, 1,
     "You killed the demon Cyberdemon !!\nBAM! Cyberdemon lost 2147483647 HP.\n", 15,
     100 - int_max},
    {"damage and mastery beyond the bottom", true, 16, FAR, CLOSE, CLOSE, 100, int_min, -1,
     "BAM! Cyberdemon lost -2147483648 HP.\n", 15, int_max},
};

TEST(villager_shoot, RefusesSpendsAndHitsByTheRules) {
  for (const shot_case& c : shots) {
    gun carried = game_gun();
    carried.ammo = c.ammo;
    carried.range = c.gun_range;
    carried.damage = c.damage;
    // The villager points at the local gun, so the ammo spent by shoot can be read from carried
    // afterwards.
    villager shooter = game_villager(c.armed ? &carried : nullptr);
    shooter.distance = c.distance;
    shooter.mastery = c.mastery;
    demon target = game_demon();
    target.range = c.demon_range;
    target.hp = c.demon_hp;
    const std::string written = output_of([&] { shoot(&shooter, &target); });
    EXPECT_EQ(written, c.written) << c.what;
    EXPECT_EQ(carried.ammo, c.ammo_after) << c.what;
    EXPECT_EQ(target.hp, c.demon_hp_after) << c.what;
    // Shooting changes the gun and the demon; the shooter neither moves nor loses hit points.
    EXPECT_EQ(shooter.distance, c.distance) << c.what;
    EXPECT_EQ(shooter.hp, 50) << c.what;
  }
}

// CLOSE is the lowest of the three distances, so a demon with that range is reached from all nine
// pairs of distance and gun range.
TEST(villager_shoot, AgainstACloseRangeDemonEveryLoadedShotHits) {
  for (const distance_type distance : {CLOSE, NEAR, FAR}) {
    for (const distance_type gun_range : {CLOSE, NEAR, FAR}) {
      gun carried = game_gun();
      carried.range = gun_range;
      villager shooter = game_villager(&carried);
      shooter.distance = distance;
      demon target = game_demon();
      EXPECT_EQ(output_of([&] { shoot(&shooter, &target); }), hit_51)
          << "distance " << distance << ", gun range " << gun_range;
      EXPECT_EQ(target.hp, 69);
      EXPECT_EQ(carried.ammo, 15);
    }
  }
}

TEST(villager_shoot, AnOutOfRangeShotEmptiesTheLastRoundAndTheNextOneClicks) {
  gun carried = game_gun();
  carried.ammo = 1;
  villager shooter = game_villager(&carried);
  demon target = game_demon();
  target.range = FAR;
  // Both shots share one capture, so the order of their lines is tested too. The first spends the
  // last round and misses for range; the second stops at the empty gun before range is looked at.
  const std::string written = output_of([&] {
    shoot(&shooter, &target);
    shoot(&shooter, &target);
  });
  EXPECT_EQ(written, std::string(out_of_range) + std::string(empty_gun));
  EXPECT_EQ(carried.ammo, 0);
  EXPECT_EQ(target.hp, 120);
}

// With no demon the call must end before a round is spent, hence the check that ammo is still 16.
TEST(villager_shoot, AbsentFightersAreLeftAlone) {
  gun carried = game_gun();
  villager shooter = game_villager(&carried);
  demon target = game_demon();
  EXPECT_EQ(output_of([&] {
              shoot(nullptr, &target);
              shoot(&shooter, nullptr);
            }),
            "");
  EXPECT_EQ(carried.ammo, 16);
  EXPECT_EQ(target.hp, 120);
}

// --------------------------------------------------------------------- heal

struct heal_case {
  std::int32_t hp;
  std::int32_t max_hp;
  std::int32_t medicine;
  std::string_view written;
  std::int32_t hp_after;
  std::int32_t medicine_after;
};

constexpr std::string_view no_medicine = "No medicine left, maybe prepare some ?\n";

// The amount is hp times 1.25, cut toward zero and clamped to 32 bits; the sum is then capped at
// max_hp. So 30 reports 37, and 67 becomes 50. The printed number is the amount before the cap,
// not the gain. At 0 or below the villager stays down, yet no death line appears, so sending the
// healing through update_villager_hp would change the output.
constexpr heal_case heals[] = {
    {10, 50, 10, "Nice, you healed 12 HP.\n", 22, 9},  // 12.5 truncated
    {30, 50, 10, "Nice, you healed 37 HP.\n", 50, 9},  // reported uncapped, gains 20
    {50, 50, 10, "Nice, you healed 62 HP.\n", 50, 9},  // gains nothing, still a dose
    {1, 50, 1, "Nice, you healed 1 HP.\n", 2, 0},      // the last dose
    {0, 50, 10, "Nice, you healed 0 HP.\n", 0, 9},
    {-3, 50, 10, "Nice, you healed -3 HP.\n", -6, 9},  // -3.75 truncated toward zero
    {0, 0, 10, "Nice, you healed 0 HP.\n", 0, 9},
    {10, 50, 0, no_medicine, 10, 0},
    {10, 50, -1, no_medicine, 10, -1},
    // Beyond the 32-bit range the amount is clamped and the sum saturates.
    {int_max, int_max, 10, "Nice, you healed 2147483647 HP.\n", int_max, 9},
    {2000000000, int_max, 10, "Nice, you healed 2147483647 HP.\n", int_max, 9},
    {int_min, 50, 10, "Nice, you healed -2147483648 HP.\n", int_min, 9},
};

// A dose is used even when nothing is gained. With none left, or a count below zero, the count and
// the hit points stay untouched.
TEST(villager_heal, UsesADoseToHealAQuarterMoreThanHeld) {
  for (const heal_case& c : heals) {
    villager patient = game_villager(nullptr);
    patient.hp = c.hp;
    patient.max_hp = c.max_hp;
    patient.medicine = c.medicine;
    const std::string written = output_of([&] { heal(&patient); });
    EXPECT_EQ(written, c.written) << c.hp << "/" << c.max_hp;
    EXPECT_EQ(patient.hp, c.hp_after) << c.hp << "/" << c.max_hp;
    EXPECT_EQ(patient.medicine, c.medicine_after) << c.hp << "/" << c.max_hp;
  }
}

TEST(villager_heal, AnAbsentVillagerIsLeftAlone) {
  EXPECT_EQ(output_of([] { heal(nullptr); }), "");
}

// --------------------------------------------------------------------- walk

struct walk_case {
  distance_type distance;
  // +1 goes toward the demon and -1 away from it.
  std::int32_t step;
  distance_type distance_after;
  std::string_view written;
};

// The two ends are not alike: a step of 0 at CLOSE prints the same refusal as +1, while a step of
// 0 at FAR is silent. A refused step leaves the distance as it was.
constexpr walk_case walks[] = {
    {CLOSE, +1, CLOSE, "Too close.\n"},
    {CLOSE, -1, NEAR, ""},
    {CLOSE, 0, CLOSE, "Too close.\n"},
    {NEAR, +1, CLOSE, ""},
    {NEAR, -1, FAR, ""},
    {NEAR, 0, NEAR, ""},
    {FAR, +1, NEAR, ""},
    {FAR, -1, FAR, "I can't run away.\n"},
    {FAR, 0, FAR, ""},
};

TEST(villager_walk, FollowsTheDistanceTable) {
  for (const walk_case& c : walks) {
    villager walker = game_villager(nullptr);
    walker.distance = c.distance;
    distance_type returned = CLOSE;
    const std::string written = output_of([&] { returned = walk(&walker, c.step); });
    EXPECT_EQ(written, c.written) << "from " << c.distance << " by " << c.step;
    EXPECT_EQ(walker.distance, c.distance_after) << "from " << c.distance << " by " << c.step;
    // walk hands back the distance it has just stored, also when the step was refused.
    EXPECT_EQ(returned, c.distance_after) << "from " << c.distance << " by " << c.step;
  }
}

TEST(villager_walk, AnAbsentVillagerGivesNear) {
  // Starts at a value other than the expected NEAR, so the check cannot pass without the call's
  // result.
  distance_type returned = CLOSE;
  EXPECT_EQ(output_of([&] { returned = walk(nullptr, -1); }), "");
  EXPECT_EQ(returned, NEAR);
}

// --------------------------------------------------------- prepare medicine

struct preparation_case {
  std::int32_t medicine;
  std::int32_t medicine_after;
  std::string_view written;
};

// Below 10 a dose is added and announced, even from -1. From 10 up nothing happens and nothing is
// printed; 11 is not cut back to 10.
constexpr preparation_case preparations[] = {
    {9, 10, "Preparation ready !\n"}, {10, 10, ""},  // already carrying all it can
    {0, 1, "Preparation ready !\n"},  {11, 11, ""}, {-1, 0, "Preparation ready !\n"},
};

TEST(villager_prepare_medicine, AddsADoseUpToTen) {
  for (const preparation_case& c : preparations) {
    villager cook = game_villager(nullptr);
    cook.medicine = c.medicine;
    // A value that no case expects, so a match must come from the call.
    std::int32_t returned = -100;
    const std::string written = output_of([&] { returned = prepare_medicine(&cook); });
    EXPECT_EQ(written, c.written) << "from " << c.medicine;
    EXPECT_EQ(cook.medicine, c.medicine_after) << "from " << c.medicine;
    EXPECT_EQ(returned, c.medicine_after) << "from " << c.medicine;
  }
}

// The 0 returned here is also what a cook who goes from -1 to 0 gets, so the result alone does not
// tell an absent villager from a present one.
TEST(villager_prepare_medicine, AnAbsentVillagerGivesZero) {
  std::int32_t returned = -100;
  EXPECT_EQ(output_of([&] { returned = prepare_medicine(nullptr); }), "");
  EXPECT_EQ(returned, 0);
}

}  // namespace
