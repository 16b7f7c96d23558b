// The vector asking the heap the program ships with for room that no heap here
// can give. AddressSanitizer's allocator, behind every build of the library,
// must refuse such a request with null, as the platform's heap would, rather
// than end the process: only then can the vector refuse the call in turn and
// leave the caller's records as they were. LeakSanitizer, at the end of every
// test, catches a refused call that kept memory.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "animals.h"
#include "stdout_capture.h"
#include "vector.h"

namespace {

// An entry is a reference to an animal, not an animal.
constexpr std::size_t entry_size = sizeof(animal*);  // NOLINT(bugprone-sizeof-expression)

// The most entries whose byte size the size type can still express: the most
// room the vector asks the heap for at all.
constexpr std::size_t most_entries = SIZE_MAX / entry_size;

// The fewest entries whose bytes exceed three quarters of the address space.
// Half is not enough: under AddressSanitizer a 32-bit program does get a block
// of over 2 GiB. On 32-bit x86 the sanitizer's shadow of all memory lies in the
// lowest quarter, so a block must fit in the 3 GiB above it, which the program,
// its libraries and its stack share; and the sanitizer refuses any request past
// 3 GiB without asking the system. On x86_64 the figure is 12 EiB, far past the
// 128 TiB a process can address and the sanitizer's bound of 1 TiB.
constexpr std::size_t beyond_three_quarters = (SIZE_MAX - SIZE_MAX / 4) / entry_size + 1;
static_assert(beyond_three_quarters < most_entries, "the vector must ask the heap for it");

constexpr std::array<std::size_t, 2> room_no_heap_gives = {beyond_three_quarters, most_entries};

TEST(HeapExhaustion, VectorInitIsRefused) {
  for (const std::size_t n : room_no_heap_gives) {
    SCOPED_TRACE(n);
    EXPECT_EQ(vector_init(n), nullptr);
  }
}

// A vector with room for five that holds a trout and a mayfly.
class HeapExhaustionResize : public testing::Test {
 protected:
  void SetUp() override {
    v = vector_init(5);
    ASSERT_NE(v, nullptr);
    append_fish("Trout");
    insect* const mayfly = insect_init("Mayfly", 1, 1, 0);
    append(animal_from_insect("Brown", mayfly), "Mayfly");
  }

  void TearDown() override {
    EXPECT_EQ(output_of([&] { vector_destroy(v); }), expected_lines);
  }

  // Stores `animal`, of the given species, and notes the lines its release writes.
  void append(animal* animal, const char* species) {
    ASSERT_NE(animal, nullptr);
    ASSERT_EQ(vector_append(v, animal), v);
    stored.push_back(animal);
    for (int line = 0; line < 2; ++line) {
      expected_lines += species;
      expected_lines += '\n';
    }
  }

  void append_fish(const char* species) {
    fish* const record = fish_init(species, 1, 1, 1);
    append(animal_from_fish("Green", record), species);
  }

  void expect_entries() const {
    ASSERT_EQ(v->size, stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(v->animal[i], stored[i]) << "entry " << i;
    }
  }

  vector* v = nullptr;
  std::vector<animal*> stored;  // what the vector owns, in entry order
  std::string expected_lines;   // what destroying it writes
};

TEST_F(HeapExhaustionResize, LeavesTheVectorAsItWas) {
  animal** const entries = v->animal;
  for (const std::size_t capacity : room_no_heap_gives) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(vector_resize(v, capacity), nullptr);
    EXPECT_EQ(v->animal, entries);
    EXPECT_EQ(v->capacity, 5U);
    expect_entries();
  }
}

// The refusal is the heap's answer to one request, not a state the vector or
// the heap stays in.
TEST_F(HeapExhaustionResize, VectorStillFillsGrowsAndIsReleasedAfterwards) {
  for (const std::size_t capacity : room_no_heap_gives) {
    ASSERT_EQ(vector_resize(v, capacity), nullptr);
  }
  for (const char* const species : {"Pike", "Perch", "Carp"}) {
    append_fish(species);
  }
  EXPECT_EQ(v->capacity, 5U);
  append_fish("Eel");
  EXPECT_EQ(v->capacity, 10U);
  expect_entries();
}

}  // namespace
