// Fish records and the animals that wrap them: what they store, the texts they
// keep for themselves, and what a failing allocation leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "animals.h"
#include "animals_test_support.h"
#include "failing_allocation.h"
#include "vector.h"

namespace {

// Checks who owns what as a fish record is made, wrapped in an animal and released. The species
// passed to fish_init and the colour passed to animal_from_fish must be copied, while the fish
// itself is taken by pointer. A successful wrap therefore hands the fish to free_animal, and a
// refused or failed one leaves it with the caller, who releases it with free_fish. Leaks show as a
// difference in blocks_held from a baseline read earlier in the same test, so whatever is made
// between the two readings must be released before the second.
struct fish_values {
  const char* species;
  std::int32_t speed;
  std::size_t size;
  // An integer, not a bool, so that values such as 7 and -1 show that the flag is not reduced to 0
  // or 1.
  std::int32_t fresh_water;
};

// Nothing is validated: odd speeds, sizes, flags and an empty species are all
// kept exactly as given.
constexpr std::array<fish_values, 4> fish_cases = {{
    {"Trout", 8, 4, 1},
    {"", -3, 0, 7},
    {"Pike", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::size_t>::max(), -1},
    {"Eel", std::numeric_limits<std::int32_t>::max(), 1, 0},
}};

// The values must match the fish_init("Trout", 8, 4, 1) calls in the tests that use this. The
// pointer is followed unchecked, so callers assert that it is not null first.
void expect_trout(const fish* trout) {
  EXPECT_STREQ(trout->species, "Trout");
  EXPECT_EQ(trout->swimming_speed, 8);
  EXPECT_EQ(trout->size, 4U);
  EXPECT_EQ(trout->lives_in_fresh_water, 1);
}

TEST(FishInit, StoresEveryValueAsGiven) {
  for (const fish_values& given : fish_cases) {
    SCOPED_TRACE(given.species);
    fish* const made = fish_init(given.species, given.speed, given.size, given.fresh_water);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->species, given.species);
    // Compares addresses, not text: the record must hold its own copy, even of an empty species.
    EXPECT_NE(made->species, given.species);
    EXPECT_EQ(made->swimming_speed, given.speed);
    EXPECT_EQ(made->size, given.size);
    EXPECT_EQ(made->lives_in_fresh_water, given.fresh_water);
    free_fish(made);
  }
}

TEST(FishInit, RefusesAnAbsentSpeciesWithoutAllocating) {
  stop_failing();
  EXPECT_EQ(fish_init(nullptr, 8, 4, 1), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
}

TEST(FishInit, KeepsItsSpeciesWhenTheCallersTextChangesOrGoes) {
  auto text = heap_text("Trout");
  fish* const made = fish_init(text.get(), 8, 4, 1);
  ASSERT_NE(made, nullptr);
  // The text is changed before it is released because freed memory may still hold its old bytes. A
  // record that shared the buffer could then read "Grout" instead of passing by luck.
  text[0] = 'G';
  text.reset();
  EXPECT_STREQ(made->species, "Trout");
  free_fish(made);
}

TEST(FishInit, LosesNothingWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held = blocks_held();
    fish* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = fish_init("Trout", 8, 4, 1); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            // If the second allocation fails, the record already exists, so fish_init has to
            // release it before giving null, or one block more than the baseline would remain.
            EXPECT_EQ(blocks_held(), held) << "allocation " << n;
          }
        });
    // Two allocations make two failing runs, and the third run succeeds and leaves its fish in
    // made for the checks below. Another allocation inside fish_init would raise this count.
    EXPECT_EQ(runs, 3U);  // the record, then its species
    ASSERT_NE(made, nullptr);
    expect_trout(made);
    free_fish(made);
    EXPECT_EQ(blocks_held(), held);
  }
}

TEST(FreeFish, AcceptsAnAbsentFish) {
  const std::size_t held = blocks_held();
  free_fish(nullptr);
  EXPECT_EQ(blocks_held(), held);
}

TEST(AnimalFromFish, WrapsTheFishWithItsOwnCopyOfTheColour) {
  fish* const trout = fish_init("Trout", 8, 4, 1);
  ASSERT_NE(trout, nullptr);
  auto colour = heap_text("Green");
  animal* const made = animal_from_fish(colour.get(), trout);
  ASSERT_NE(made, nullptr);
  colour[0] = 'X';
  colour.reset();
  EXPECT_EQ(made->type, FISH);
  EXPECT_EQ(static_cast<std::uint32_t>(made->type), 1U);
  EXPECT_EQ(made->animal.fish, trout);
  EXPECT_STREQ(made->color, "Green");
  // Also releases the trout, so free_fish must not follow.
  EXPECT_EQ(written_by([&] { free_animal(made); }), "Trout\nTrout\n");
}

TEST(AnimalFromFish, RefusesAnAbsentColourOrFishWithoutAllocating) {
  fish* const trout = fish_init("Trout", 8, 4, 1);
  ASSERT_NE(trout, nullptr);
  struct refused_case {
    const char* color;
    fish* record;
  };
  const std::array<refused_case, 3> cases = {
      {{nullptr, trout}, {"Green", nullptr}, {nullptr, nullptr}}};
  for (const refused_case& given : cases) {
    // The trout made above has already allocated, so the count has to start afresh here, for each
    // case, to show that the refusal itself asks for nothing.
    stop_failing();
    EXPECT_EQ(animal_from_fish(given.color, given.record), nullptr);
    EXPECT_EQ(allocations_asked(), 0U);
  }
  expect_trout(trout);
  free_fish(trout);  // still the caller's to release
}

TEST(AnimalFromFish, LeavesTheFishWithTheCallerWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held_before = blocks_held();
    fish* const trout = fish_init("Trout", 8, 4, 1);
    ASSERT_NE(trout, nullptr);
    // A second baseline, with the trout counted in: a failed wrap must come back to this one,
    // neither leaking the animal nor releasing the trout. The earlier baseline is for the end,
    // when free_animal has released both.
    const std::size_t held = blocks_held();
    animal* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = animal_from_fish("Green", trout); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            SCOPED_TRACE(n);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(blocks_held(), held);
            expect_trout(trout);
          }
        });
    EXPECT_EQ(runs, 3U);  // the animal, then its colour
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->animal.fish, trout);
    EXPECT_STREQ(made->color, "Green");
    EXPECT_EQ(written_by([&] { free_animal(made); }), "Trout\nTrout\n");
    EXPECT_EQ(blocks_held(), held_before);
  }
}

}  // namespace
