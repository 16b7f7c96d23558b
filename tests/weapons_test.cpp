// The villager's gun: creation, reloading and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "duel.h"
#include "duel_test_support.h"
#include "failing_allocation.h"

namespace {

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

using weapons = heap_balance;

// One row of init_gun arguments; the name is left out because the test that loops over the rows
// passes "BFG" each time.
struct gun_values {
  std::int32_t damage;
  distance_type range;
  std::int32_t magazine_size;
};

// Nothing is validated: every value is kept as given, and the magazine starts
// as full as its size says, even when that size makes no sense.
constexpr gun_values stored_unchanged[] = {
    {50, FAR, 16},
    {0, CLOSE, 0},
    {-7, NEAR, -3},
    {int_max, static_cast<distance_type>(7), int_max},
    {int_min, static_cast<distance_type>(0xFFFFFFFFU), int_min},
};

TEST_F(weapons, InitGunKeepsEveryValueAndStartsFullyLoaded) {
  for (const gun_values& values : stored_unchanged) {
    const owned_gun made(init_gun("BFG", values.damage, values.range, values.magazine_size));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->name, "BFG");
    EXPECT_EQ(made->damage, values.damage);
    EXPECT_EQ(made->range, values.range);
    EXPECT_EQ(made->magazine_size, values.magazine_size);
    // Ammo is compared with the requested size, not with a clamped one, so the row with size -3
    // must also start with -3 rounds.
    EXPECT_EQ(made->ammo, values.magazine_size);
  }
}

TEST_F(weapons, InitGunKeepsItsOwnCopyOfTheName) {
  char name[] = "BFG";
  const owned_gun made(init_gun(name, 50, FAR, 16));
  ASSERT_NE(made, nullptr);
  // Changing the caller's buffer after creation exposes a shared pointer: a gun that kept the
  // address would now read "XFG".
  name[0] = 'X';
  EXPECT_STREQ(made->name, "BFG");
}

TEST_F(weapons, InitGunCutsALongNameToFortyNineCharacters) {
  // 49 is the longest name kept whole, 50 the first to lose a character, and 4000 runs far past
  // the limit.
  for (const std::size_t length : {49U, 50U, 60U, 4000U}) {
    const std::string name(length, 'g');
    const owned_gun made(init_gun(name.c_str(), 50, FAR, 16));
    ASSERT_NE(made, nullptr);
    // The view is measured up to the terminating null, so this checks the terminator as well as
    // the cut.
    EXPECT_EQ(std::string_view(made->name), std::string(49, 'g')) << length << " characters";
    // The fields behind the name are intact.
    EXPECT_EQ(made->damage, 50);
    EXPECT_EQ(made->ammo, 16);
  }
}

TEST_F(weapons, InitGunWithoutANameAllocatesNothing) {
  EXPECT_EQ(init_gun(nullptr, 50, FAR, 16), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
}

TEST_F(weapons, InitGunGivesBackNothingButNullWhenMemoryRunsOut) {
  for (const failure_mode mode : {failure_mode::once, failure_mode::keep_failing}) {
    // Declared outside both lambdas so that the checking one sees what the latest run of the
    // creating one assigned.
    gun* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = init_gun("BFG", 50, FAR, 16); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            // A failed creation must leave the block count where it began, so nothing half-built
            // stays allocated.
            EXPECT_EQ(blocks_held(), held_at_start()) << "allocation " << n;
          } else {
            // A failed ASSERT here returns from this lambda only, not from the whole test.
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->ammo, 16);
            destroy_gun(made);
          }
        });
    // With one allocation, run 1 fails at it and run 2 succeeds, giving 2; a second allocation
    // inside init_gun would raise the count.
    EXPECT_EQ(runs, 2U) << "a gun is one allocation";
  }
}

struct reload_case {
  std::int32_t magazine_size;
  std::int32_t ammo;
};

constexpr reload_case reloads[] = {
    {16, 0},   // empty
    {16, 7},   // part spent
    {16, 16},  // already full: nothing to add
    {0, 0},    // a gun that never holds a round
    {16, -2},  // a value that got in another way is overwritten too
};

// A plain TEST needs its own suite name, since GoogleTest does not allow TEST and TEST_F to share
// one.
TEST(weapons_reload, RefillsTheMagazineSilently) {
  for (const reload_case& c : reloads) {
    gun loaded{.name = "BFG",
               .damage = 50,
               .range = FAR,
               .magazine_size = c.magazine_size,
               .ammo = c.ammo};
    EXPECT_EQ(output_of([&] { reload(&loaded); }), "");
    // The result depends on the size alone: {16, 7} and {16, -2} both end at 16, and {0, 0} stays
    // at 0.
    EXPECT_EQ(loaded.ammo, c.magazine_size) << "from " << c.ammo << " of " << c.magazine_size;
    EXPECT_EQ(loaded.magazine_size, c.magazine_size);
  }
}

TEST(weapons_reload, AnAbsentGunIsLeftAlone) {
  EXPECT_EQ(output_of([] { reload(nullptr); }), "");
}

TEST_F(weapons, DestroyGunReleasesTheRecordAndAcceptsNothing) {
  gun* const made = init_gun("BFG", 50, FAR, 16);
  ASSERT_NE(made, nullptr);
  // Exactly one block more: the name is stored inside the record, not in a block of its own.
  EXPECT_EQ(blocks_held(), held_at_start() + 1);
  destroy_gun(made);
  destroy_gun(nullptr);
}

}  // namespace
