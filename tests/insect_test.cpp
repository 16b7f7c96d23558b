// Insect records and the animals that wrap them: what they store, the texts
// they keep for themselves, and what a failing allocation leaves behind.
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

// Follows an insect record from its making, through its wrapping in an animal, to its release,
// including runs where an allocation fails on the way. The record keeps a copy of its species and
// the animal a copy of its colour, but the animal points at the very insect it was given. Once
// animal_from_insect succeeds, free_animal releases the insect as well; when it gives null,
// nothing has changed hands and the caller still owes a free_insect. The failure tests rely on
// order: blocks_held is read first, then the sweep runs, and the object left by its last run is
// released before the final comparison.
struct insect_values {
  const char* species;
  std::size_t size;
  // Both flags are plain integers, so the table can hold -1, 9 and the limits of the type, which a
  // bool would turn into 1.
  std::int32_t can_fly;
  std::int32_t can_swim;
};

// Nothing is validated: odd sizes, flags and an empty species are all kept
// exactly as given.
constexpr std::array<insect_values, 4> insect_cases = {{
    {"Mayfly", 1, 1, 0},
    {"", 0, 0, 1},
    {"Water beetle", std::numeric_limits<std::size_t>::max(),
     std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {"Ant", 2, -1, 9},
}};

// Fits only insects made with insect_init("Mayfly", 1, 1, 0). It is used after a failed wrap too,
// where it shows that the caller's insect was left unaltered.
void expect_mayfly(const insect* mayfly) {
  EXPECT_STREQ(mayfly->species, "Mayfly");
  EXPECT_EQ(mayfly->size, 1U);
  EXPECT_EQ(mayfly->can_fly, 1);
  EXPECT_EQ(mayfly->can_swim, 0);
}

TEST(InsectInit, StoresEveryValueAsGiven) {
  for (const insect_values& given : insect_cases) {
    SCOPED_TRACE(given.species);
    insect* const made = insect_init(given.species, given.size, given.can_fly, given.can_swim);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->species, given.species);
    // The pointers must differ although the texts are equal; a record that kept the caller's
    // pointer would pass the line above and fail here.
    EXPECT_NE(made->species, given.species);
    EXPECT_EQ(made->size, given.size);
    EXPECT_EQ(made->can_fly, given.can_fly);
    EXPECT_EQ(made->can_swim, given.can_swim);
    free_insect(made);
  }
}

TEST(InsectInit, RefusesAnAbsentSpeciesWithoutAllocating) {
  stop_failing();
  EXPECT_EQ(insect_init(nullptr, 1, 1, 0), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
}

TEST(InsectInit, KeepsItsSpeciesWhenTheCallersTextChangesOrGoes) {
  auto text = heap_text("Mayfly");
  insect* const made = insect_init(text.get(), 1, 1, 0);
  ASSERT_NE(made, nullptr);
  // A shared buffer would now read "Gayfly". Releasing it alone might not show the sharing, since
  // freed bytes can stay as they were.
  text[0] = 'G';
  text.reset();
  EXPECT_STREQ(made->species, "Mayfly");
  free_insect(made);
}

TEST(InsectInit, LosesNothingWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held = blocks_held();
    insect* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = insect_init("Mayfly", 1, 1, 0); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            // On the first failure there is nothing to undo; on the second, the record made just
            // before has to be released again for the count to match.
            EXPECT_EQ(blocks_held(), held) << "allocation " << n;
          }
        });
    // One run for each of the two allocations that can fail, and a last one in which none does: 2
    // + 1 = 3. That last run is why made is not null below.
    EXPECT_EQ(runs, 3U);  // the record, then its species
    ASSERT_NE(made, nullptr);
    expect_mayfly(made);
    free_insect(made);
    EXPECT_EQ(blocks_held(), held);
  }
}

TEST(FreeInsect, AcceptsAnAbsentInsect) {
  const std::size_t held = blocks_held();
  free_insect(nullptr);
  EXPECT_EQ(blocks_held(), held);
}

TEST(AnimalFromInsect, WrapsTheInsectWithItsOwnCopyOfTheColour) {
  insect* const mayfly = insect_init("Mayfly", 1, 1, 0);
  ASSERT_NE(mayfly, nullptr);
  auto colour = heap_text("Brown");
  animal* const made = animal_from_insect(colour.get(), mayfly);
  ASSERT_NE(made, nullptr);
  colour[0] = 'X';
  colour.reset();
  EXPECT_EQ(made->type, INSECT);
  // Fixes the number behind the enumerator, not just its name, so reordering the enumeration fails
  // here: an insect is 0, where a fish is 1.
  EXPECT_EQ(static_cast<std::uint32_t>(made->type), 0U);
  EXPECT_EQ(made->animal.insect, mayfly);
  EXPECT_STREQ(made->color, "Brown");
  EXPECT_EQ(written_by([&] { free_animal(made); }), "Mayfly\nMayfly\n");
}

TEST(AnimalFromInsect, RefusesAnAbsentColourOrInsectWithoutAllocating) {
  insect* const mayfly = insect_init("Mayfly", 1, 1, 0);
  ASSERT_NE(mayfly, nullptr);
  struct refused_case {
    const char* color;
    insect* record;
  };
  const std::array<refused_case, 3> cases = {
      {{nullptr, mayfly}, {"Brown", nullptr}, {nullptr, nullptr}}};
  for (const refused_case& given : cases) {
    // Needed in each pass, so that the allocations made for the mayfly are not counted against the
    // refusal.
    stop_failing();
    EXPECT_EQ(animal_from_insect(given.color, given.record), nullptr);
    EXPECT_EQ(allocations_asked(), 0U);
  }
  expect_mayfly(mayfly);
  free_insect(mayfly);  // still the caller's to release
}

TEST(AnimalFromInsect, LeavesTheInsectWithTheCallerWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held_before = blocks_held();
    insect* const mayfly = insect_init("Mayfly", 1, 1, 0);
    ASSERT_NE(mayfly, nullptr);
    // Read once the mayfly exists, so a failed wrap that released the mayfly would fall below this
    // count, and one that leaked the animal would rise above it.
    const std::size_t held = blocks_held();
    animal* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = animal_from_insect("Brown", mayfly); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            SCOPED_TRACE(n);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(blocks_held(), held);
            expect_mayfly(mayfly);
          }
        });
    EXPECT_EQ(runs, 3U);  // the animal, then its colour
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->animal.insect, mayfly);
    EXPECT_STREQ(made->color, "Brown");
    EXPECT_EQ(written_by([&] { free_animal(made); }), "Mayfly\nMayfly\n");
    // Compared with the count from before the mayfly was made: free_animal must have released the
    // animal, its colour, the insect and its species.
    EXPECT_EQ(blocks_held(), held_before);
  }
}

}  // namespace
