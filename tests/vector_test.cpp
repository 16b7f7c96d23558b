// The vector of animals: its growth, what it refuses, the order and the lines
// in which it releases its animals, and what a failing allocation leaves
// behind.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "animals.h"
#include "animals_test_support.h"
#include "failing_allocation.h"
#include "vector.h"

namespace {

// The most entries whose byte size the size type can still express.
constexpr std::size_t most_entries =
    SIZE_MAX / sizeof(animal*);  // NOLINT(bugprone-sizeof-expression): entries are references

// Every test ends with the counting heap holding what it held before: the
// vector gave back every block it and its animals owned.
class VectorTest : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(blocks_held(), held_at_start); }

  // A green fish of the given species, wrapped as an animal.
  [[nodiscard]] static animal* make_animal(const char* species) {
    fish* const record = fish_init(species, 1, 1, 1);
    animal* const made = animal_from_fish("Green", record);
    EXPECT_NE(made, nullptr);
    return made;
  }

  // A vector of the given capacity holding `count` animals, kept in `stored`.
  [[nodiscard]] static vector* make_filled(std::size_t capacity, std::size_t count,
                                           std::vector<animal*>& stored) {
    vector* const v = vector_init(capacity);
    EXPECT_NE(v, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      stored.push_back(make_animal("Trout"));
      EXPECT_EQ(vector_append(v, stored.back()), v);
    }
    return v;
  }

  static void expect_entries(const vector* v, const std::vector<animal*>& stored) {
    ASSERT_EQ(v->size, stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(v->animal[i], stored[i]) << "entry " << i;
    }
  }

  // Destroys a vector whose lines the test does not look at.
  static void destroy_quietly(vector* v) {
    static_cast<void>(written_by([&] { vector_destroy(v); }));
  }

  const std::size_t held_at_start = blocks_held();
};

TEST_F(VectorTest, InitGivesAnEmptyVectorWithTheRoomAskedFor) {
  for (const std::size_t n : {std::size_t{5}, std::size_t{1}}) {
    vector* const v = vector_init(n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size, 0U);
    EXPECT_EQ(v->capacity, n);
    EXPECT_NE(v->animal, nullptr);
    destroy_quietly(v);
  }
}

TEST_F(VectorTest, InitWithNoRoomHoldsNoEntryArray) {
  vector* const v = vector_init(0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->size, 0U);
  EXPECT_EQ(v->capacity, 0U);
  EXPECT_EQ(v->animal, nullptr);
  destroy_quietly(v);
}

TEST_F(VectorTest, InitRefusesRoomWhoseByteSizeOverflows) {
  for (const std::size_t n : {most_entries + 1, SIZE_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(vector_init(n), nullptr);
  }
}

TEST_F(VectorTest, InitLosesNothingWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    vector* made = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { made = vector_init(5); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            EXPECT_EQ(made, nullptr) << "allocation " << n;
            EXPECT_EQ(blocks_held(), held_at_start) << "allocation " << n;
          }
        });
    EXPECT_EQ(runs, 3U);  // the record, then its entry array
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->capacity, 5U);
    destroy_quietly(made);
  }
}

struct growth_case {
  std::size_t initial;                  // capacity the vector starts with
  std::vector<std::size_t> capacities;  // capacity after each append
};

TEST_F(VectorTest, AppendDoublesWhenFullAndKeepsEntriesInOrder) {
  const std::array<growth_case, 3> cases = {{
      {5, {5, 5, 5, 5, 5, 10, 10, 10, 10, 10, 20}},
      {1, {1, 2, 4, 4, 8}},
      {0, {1, 2, 4, 4, 8}},
  }};
  for (const growth_case& given : cases) {
    SCOPED_TRACE(given.initial);
    vector* const v = vector_init(given.initial);
    ASSERT_NE(v, nullptr);
    std::vector<animal*> stored;
    for (const std::size_t capacity : given.capacities) {
      stored.push_back(make_animal("Trout"));
      ASSERT_EQ(vector_append(v, stored.back()), v);
      EXPECT_EQ(v->capacity, capacity) << "after append " << stored.size();
    }
    expect_entries(v, stored);
    destroy_quietly(v);
  }
}

TEST_F(VectorTest, AppendRefusesAnAbsentAnimalOrVector) {
  std::vector<animal*> stored;
  vector* const v = make_filled(5, 2, stored);
  animal* const refused = make_animal("Pike");
  stop_failing();
  EXPECT_EQ(vector_append(v, nullptr), nullptr);
  EXPECT_EQ(vector_append(nullptr, refused), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
  expect_entries(v, stored);
  EXPECT_EQ(v->capacity, 5U);
  // The refused animal is still the caller's to release.
  EXPECT_EQ(written_by([&] { free_animal(refused); }), "Pike\nPike\n");
  destroy_quietly(v);
}

TEST_F(VectorTest, GrowingAppendLeavesVectorAndAnimalAsTheyWereWhenAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    std::vector<animal*> stored;
    vector* const v = make_filled(5, 5, stored);
    animal** const entries = v->animal;
    animal* const sixth = make_animal("Pike");
    const std::size_t held = blocks_held();
    vector* result = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { result = vector_append(v, sixth); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            SCOPED_TRACE(n);
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(v->animal, entries);
            EXPECT_EQ(v->capacity, 5U);
            expect_entries(v, stored);
            EXPECT_EQ(blocks_held(), held);
            EXPECT_STREQ(sixth->animal.fish->species, "Pike");  // still the caller's, whole
            EXPECT_STREQ(sixth->color, "Green");
          }
        });
    EXPECT_EQ(runs, 2U);  // the larger entry array
    ASSERT_EQ(result, v);
    EXPECT_EQ(v->capacity, 10U);
    stored.push_back(sixth);
    expect_entries(v, stored);
    destroy_quietly(v);
  }
}

TEST_F(VectorTest, ResizeRefusesAnAbsentVector) { EXPECT_EQ(vector_resize(nullptr, 4), nullptr); }

TEST_F(VectorTest, ResizeSetsTheCapacityAndKeepsEveryEntry) {
  for (const std::size_t capacity : {std::size_t{8}, std::size_t{3}}) {
    SCOPED_TRACE(capacity);
    std::vector<animal*> stored;
    vector* const v = make_filled(5, 3, stored);
    ASSERT_EQ(vector_resize(v, capacity), v);
    EXPECT_EQ(v->capacity, capacity);
    expect_entries(v, stored);
    destroy_quietly(v);
  }
}

TEST_F(VectorTest, ResizeRefusesRoomBelowTheSize) {
  std::vector<animal*> stored;
  vector* const v = make_filled(5, 3, stored);
  animal** const entries = v->animal;
  stop_failing();
  EXPECT_EQ(vector_resize(v, 2), nullptr);
  EXPECT_EQ(allocations_asked(), 0U);
  EXPECT_EQ(v->animal, entries);
  EXPECT_EQ(v->capacity, 5U);
  expect_entries(v, stored);
  destroy_quietly(v);
}

// Room whose byte size overflows is refused before the heap is asked; the
// largest room that can still be expressed is asked for, and here refused by
// the heap.
TEST_F(VectorTest, ResizeRefusesRoomWhoseByteSizeOverflows) {
  struct overflow_case {
    std::size_t capacity;
    std::size_t allocations;  // how many times the heap is asked
  };
  const std::array<overflow_case, 3> cases = {
      {{most_entries, 1}, {most_entries + 1, 0}, {SIZE_MAX, 0}}};
  std::vector<animal*> stored;
  vector* const v = make_filled(2, 2, stored);
  animal** const entries = v->animal;
  for (const overflow_case& given : cases) {
    SCOPED_TRACE(given.capacity);
    fail_allocation(1, failure_mode::keep_failing);
    EXPECT_EQ(vector_resize(v, given.capacity), nullptr);
    EXPECT_EQ(allocations_asked(), given.allocations);
    stop_failing();
    EXPECT_EQ(v->animal, entries);
    EXPECT_EQ(v->capacity, 2U);
    expect_entries(v, stored);
  }
  destroy_quietly(v);
}

TEST_F(VectorTest, ResizeOfAnEmptyVectorToNoRoomGivesBackItsArray) {
  vector* const v = vector_init(4);
  ASSERT_NE(v, nullptr);
  const std::size_t held = blocks_held();
  ASSERT_EQ(vector_resize(v, 0), v);
  EXPECT_EQ(v->animal, nullptr);
  EXPECT_EQ(v->capacity, 0U);
  EXPECT_EQ(blocks_held(), held - 1);
  std::vector<animal*> stored = {make_animal("Trout")};
  ASSERT_EQ(vector_append(v, stored[0]), v);
  EXPECT_EQ(v->capacity, 1U);
  expect_entries(v, stored);
  destroy_quietly(v);
}

TEST_F(VectorTest, ResizeLosesNothingWhenAnAllocationFails) {
  for (const failure_mode mode : failure_modes) {
    SCOPED_TRACE(mode_name(mode));
    std::vector<animal*> stored;
    vector* const v = make_filled(2, 2, stored);
    animal** const entries = v->animal;
    const std::size_t held = blocks_held();
    vector* result = nullptr;
    const std::size_t runs = sweep_allocation_failures(
        mode, [&] { result = vector_resize(v, 8); },
        [&](std::size_t n, bool failed) {
          if (failed) {
            SCOPED_TRACE(n);
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(v->animal, entries);
            EXPECT_EQ(v->capacity, 2U);
            expect_entries(v, stored);
            EXPECT_EQ(blocks_held(), held);
          }
        });
    EXPECT_EQ(runs, 2U);  // the larger entry array
    ASSERT_EQ(result, v);
    EXPECT_EQ(v->capacity, 8U);
    expect_entries(v, stored);
    destroy_quietly(v);
  }
}

TEST_F(VectorTest, DestroyWritesEachSpeciesTwiceInEntryOrder) {
  vector* const v = vector_init(5);
  ASSERT_NE(v, nullptr);
  insect* const mayfly = insect_init("Mayfly", 1, 1, 0);
  animal* const first = animal_from_insect("Brown", mayfly);
  ASSERT_EQ(vector_append(v, first), v);
  ASSERT_EQ(vector_append(v, make_animal("Trout")), v);
  EXPECT_EQ(written_by([&] { vector_destroy(v); }), "Mayfly\nMayfly\nTrout\nTrout\n");
}

TEST_F(VectorTest, DestroyOfAnEmptyVectorWritesNothing) {
  for (const std::size_t n : {std::size_t{5}, std::size_t{0}}) {
    vector* const v = vector_init(n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(written_by([&] { vector_destroy(v); }), "");
  }
}

TEST_F(VectorTest, AbsentVectorsAndAnimalsAreIgnored) {
  EXPECT_EQ(written_by([] { vector_destroy(nullptr); }), "");
  EXPECT_EQ(written_by([] { free_animal(nullptr); }), "");
}

// An animal whose type names no kind still writes its lines, but its wrapped
// record is not released for it: nothing says which destructor would fit.
TEST_F(VectorTest, FreeAnimalOfAnUnknownTypeReleasesOnlyColourAndAnimal) {
  fish* const trout = fish_init("Trout", 8, 4, 1);
  animal* const made = animal_from_fish("Green", trout);
  ASSERT_NE(made, nullptr);
  const std::size_t held = blocks_held();
  made->type = static_cast<animal_type>(7);
  EXPECT_EQ(written_by([&] { free_animal(made); }), "Trout\nTrout\n");
  EXPECT_EQ(blocks_held(), held - 2);
  EXPECT_STREQ(trout->species, "Trout");
  free_fish(trout);
}

}  // namespace
