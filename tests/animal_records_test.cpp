// Fish and insect records and the animals that wrap them: what they store, the
// texts they keep for themselves, and what a failing allocation leaves behind.
// Both kinds promise the same, so one typed suite runs over each kind's traits.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "animals.h"
#include "animals_test_support.h"
#include "failing_allocation.h"
#include "vector.h"

// The kinds are named outside the anonymous namespace, so that each case is
// named after its kind alone, as in AnimalRecords.FreeAcceptsAnAbsentRecord<fish_kind>.

// What the typed suite needs to know of one kind of record: the values it is
// made from, how it is made, released and wrapped, its type tag and which
// member of the animal's union holds it.
struct fish_kind {
  using record = fish;
  struct values {
    const char* species;
    std::int32_t speed;
    std::size_t size;
    std::int32_t fresh_water;
  };

  static constexpr animal_type type = FISH;
  static constexpr std::uint32_t type_number = 1;
  static constexpr values example = {"Trout", 8, 4, 1};
  static constexpr const char* colour = "Green";
  static constexpr const char* lines_when_freed = "Trout\nTrout\n";

  // Nothing is validated: odd speeds, sizes, flags and an empty species are
  // all kept exactly as given.
  static constexpr std::array<values, 4> stored_as_given = {{
      {"Trout", 8, 4, 1},
      {"", -3, 0, 7},
      {"Pike", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::size_t>::max(),
       -1},
      {"Eel", std::numeric_limits<std::int32_t>::max(), 1, 0},
  }};

  [[nodiscard]] static record* make(const values& given) {
    return fish_init(given.species, given.speed, given.size, given.fresh_water);
  }
  static void release(record* made) { free_fish(made); }
  [[nodiscard]] static animal* wrap(const char* colour, record* made) {
    return animal_from_fish(colour, made);
  }
  [[nodiscard]] static const record* wrapped(const animal& made) { return made.animal.fish; }

  // The fields behind the species, which only a fish has.
  static void expect_stored(const record& made, const values& given) {
    EXPECT_EQ(made.swimming_speed, given.speed);
    EXPECT_EQ(made.size, given.size);
    EXPECT_EQ(made.lives_in_fresh_water, given.fresh_water);
  }
};

struct insect_kind {
  using record = insect;
  struct values {
    const char* species;
    std::size_t size;
    std::int32_t can_fly;
    std::int32_t can_swim;
  };

  static constexpr animal_type type = INSECT;
  static constexpr std::uint32_t type_number = 0;
  static constexpr values example = {"Mayfly", 1, 1, 0};
  static constexpr const char* colour = "Brown";
  static constexpr const char* lines_when_freed = "Mayfly\nMayfly\n";

  // Nothing is validated: odd sizes, flags and an empty species are all kept
  // exactly as given.
  static constexpr std::array<values, 4> stored_as_given = {{
      {"Mayfly", 1, 1, 0},
      {"", 0, 0, 1},
      {"Water beetle", std::numeric_limits<std::size_t>::max(),
       std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {"Ant", 2, -1, 9},
  }};

  [[nodiscard]] static record* make(const values& given) {
    return insect_init(given.species, given.size, given.can_fly, given.can_swim);
  }
  static void release(record* made) { free_insect(made); }
  [[nodiscard]] static animal* wrap(const char* colour, record* made) {
    return animal_from_insect(colour, made);
  }
  [[nodiscard]] static const record* wrapped(const animal& made) { return made.animal.insect; }

  // The fields behind the species, which only an insect has.
  static void expect_stored(const record& made, const values& given) {
    EXPECT_EQ(made.size, given.size);
    EXPECT_EQ(made.can_fly, given.can_fly);
    EXPECT_EQ(made.can_swim, given.can_swim);
  }
};

namespace {

template <typename Kind>
class AnimalRecords : public testing::Test {
 protected:
  using record = typename Kind::record;
  using values = typename Kind::values;

  // The record is the kind's example, untouched: species and every field.
  static void expect_example(const record* made) {
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->species, Kind::example.species);
    Kind::expect_stored(*made, Kind::example);
  }

  // The kind's example, named after `species` instead.
  [[nodiscard]] static values example_named(const char* species) {
    values given = Kind::example;
    given.species = species;
    return given;
  }
};

// No name generator: ctest's discovery reads the kind only from gtest's own
// numbered names, and then names each case after it.
using kinds = testing::Types<fish_kind, insect_kind>;
TYPED_TEST_SUITE(AnimalRecords, kinds);

TYPED_TEST(AnimalRecords, InitStoresEveryValueAsGiven) {
  for (const auto& given : TypeParam::stored_as_given) {
    SCOPED_TRACE(given.species);
    auto* const made = TypeParam::make(given);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->species, given.species);
    EXPECT_NE(made->species, given.species);
    TypeParam::expect_stored(*made, given);
    TypeParam::release(made);
  }
}

TYPED_TEST(AnimalRecords, InitRefusesAnAbsentSpeciesWithoutAllocating) {
  stop_failing();
  EXPECT_EQ(TypeParam::make(TestFixture::example_named(nullptr)), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
}

TYPED_TEST(AnimalRecords, InitKeepsItsSpeciesWhenTheCallersTextChangesOrGoes) {
  auto text = heap_text(TypeParam::example.species);
  auto* const made = TypeParam::make(TestFixture::example_named(text.get()));
  ASSERT_NE(made, nullptr);
  text[0] = 'G';
  text.reset();
  EXPECT_STREQ(made->species, TypeParam::example.species);
  TypeParam::release(made);
}

TYPED_TEST(AnimalRecords, InitLosesNothingWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held = blocks_held();
    typename TypeParam::record* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = TypeParam::make(TypeParam::example); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            EXPECT_EQ(blocks_held(), held) << "allocation " << n;
          }
        });
    EXPECT_EQ(runs, 3U);  // the record, then its species
    ASSERT_NE(made, nullptr);
    TestFixture::expect_example(made);
    TypeParam::release(made);
    EXPECT_EQ(blocks_held(), held);
  }
}

TYPED_TEST(AnimalRecords, FreeAcceptsAnAbsentRecord) {
  const std::size_t held = blocks_held();
  TypeParam::release(nullptr);
  EXPECT_EQ(blocks_held(), held);
}

TYPED_TEST(AnimalRecords, WrapKeepsTheRecordWithItsOwnCopyOfTheColour) {
  auto* const record = TypeParam::make(TypeParam::example);
  ASSERT_NE(record, nullptr);
  auto colour = heap_text(TypeParam::colour);
  animal* const made = TypeParam::wrap(colour.get(), record);
  ASSERT_NE(made, nullptr);
  colour[0] = 'X';
  colour.reset();
  EXPECT_EQ(made->type, TypeParam::type);
  EXPECT_EQ(static_cast<std::uint32_t>(made->type), TypeParam::type_number);
  EXPECT_EQ(TypeParam::wrapped(*made), record);
  EXPECT_STREQ(made->color, TypeParam::colour);
  EXPECT_EQ(output_of([&] { free_animal(made); }), TypeParam::lines_when_freed);
}

TYPED_TEST(AnimalRecords, WrapRefusesAnAbsentColourOrRecordWithoutAllocating) {
  using record_type = typename TypeParam::record;
  record_type* const record = TypeParam::make(TypeParam::example);
  ASSERT_NE(record, nullptr);
  struct refused_case {
    const char* color;
    record_type* record;
  };
  const std::array<refused_case, 3> cases = {
      {{nullptr, record}, {TypeParam::colour, nullptr}, {nullptr, nullptr}}};
  for (const refused_case& given : cases) {
    stop_failing();
    EXPECT_EQ(TypeParam::wrap(given.color, given.record), nullptr);
    EXPECT_EQ(allocations_asked(), 0U);
  }
  TestFixture::expect_example(record);
  TypeParam::release(record);  // still the caller's to release
}

TYPED_TEST(AnimalRecords, WrapLeavesTheRecordWithTheCallerWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    const std::size_t held_before = blocks_held();
    auto* const record = TypeParam::make(TypeParam::example);
    ASSERT_NE(record, nullptr);
    const std::size_t held = blocks_held();
    animal* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = TypeParam::wrap(TypeParam::colour, record); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            SCOPED_TRACE(n);
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(blocks_held(), held);
            TestFixture::expect_example(record);
          }
        });
    EXPECT_EQ(runs, 3U);  // the animal, then its colour
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TypeParam::wrapped(*made), record);
    EXPECT_STREQ(made->color, TypeParam::colour);
    EXPECT_EQ(output_of([&] { free_animal(made); }), TypeParam::lines_when_freed);
    EXPECT_EQ(blocks_held(), held_before);
  }
}

}  // namespace
