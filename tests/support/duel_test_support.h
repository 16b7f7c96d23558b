// What the duel's unit tests share: a way to read what the game wrote to its
// screen (output_of) and to find the control sequences in it, the records as the game starts them,
// owners that release records on every path, and a fixture that proves a test gave back every block
// it took from the counting heap.
#ifndef TESTS_SUPPORT_DUEL_TEST_SUPPORT_H
#define TESTS_SUPPORT_DUEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "duel.h"
#include "failing_allocation.h"
#include "screen_capture.h"

inline constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// The length of the control sequence at the start of `text` ("ESC [", any
// parameters, one final byte), or 0 when none starts there.
[[nodiscard]] inline std::size_t control_sequence_at(std::string_view text) {
  if (text.size() < 2 || text[0] != '\033' || text[1] != '[') {
    return 0;
  }
  std::size_t end = 2;
  while (end < text.size() && (text[end] < 0x40 || text[end] > 0x7e)) {
    ++end;
  }
  return end < text.size() ? end + 1 : text.size();
}

// The records as the game starts them, built in place without the heap: the
// BFG (damage 50, range FAR, 16 rounds), Isabelle with 50 hit points and
// mastery 1, and the NIGHTMARE demon from base hit points 40, base damage 5,
// range CLOSE. Tests change the fields their case is about.
[[nodiscard]] constexpr gun game_gun() {
  return gun{.name = "BFG", .damage = 50, .range = FAR, .magazine_size = 16, .ammo = 16};
}

[[nodiscard]] constexpr villager game_villager(gun* carried) {
  return villager{.name = "Isabelle",
                  .hp = 50,
                  .max_hp = 50,
                  .gun = carried,
                  .mastery = 1,
                  .medicine = 10,
                  .distance = NEAR};
}

[[nodiscard]] constexpr demon game_demon() {
  return demon{.category = NIGHTMARE,
               .name = "Cyberdemon",
               .damage = 15,
               .range = CLOSE,
               .hp = 120,
               .max_hp = 120};
}

struct gun_release {
  void operator()(gun* gun) const { destroy_gun(gun); }
};
struct villager_release {
  void operator()(villager* villager) const { destroy_villager(villager); }
};
struct demon_release {
  void operator()(demon* demon) const { destroy_demon(demon); }
};
using owned_gun = std::unique_ptr<gun, gun_release>;
using owned_villager = std::unique_ptr<villager, villager_release>;
using owned_demon = std::unique_ptr<demon, demon_release>;

// Every test of this fixture must end holding as many heap blocks as it began
// with, and with the heap no longer failing.
class heap_balance : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_failing();
    held_at_start_ = blocks_held();
  }
  void TearDown() override {
    stop_failing();
    EXPECT_EQ(held_at_start_, blocks_held()) << "a record was leaked or released twice";
  }
  [[nodiscard]] std::size_t held_at_start() const { return held_at_start_; }

  // Runs `make`, which creates a record of one allocation, with that
  // allocation failing, once and for good. A failed run must give nullptr and
  // hold no block; the record of the run that succeeds goes to `take_made`,
  // which checks and releases it.
  template <typename Make, typename TakeMade>
  void expect_null_and_no_block_when_memory_runs_out(Make make, TakeMade take_made) const {
    for (const failure_mode mode : {failure_mode::once, failure_mode::keep_failing}) {
      decltype(make()) made = nullptr;
      const std::size_t runs = sweep_allocation_failures(
          mode, [&] { made = make(); },
          [&](std::size_t n, bool failed) {
            if (failed) {
              EXPECT_EQ(made, nullptr) << "allocation " << n;
              EXPECT_EQ(blocks_held(), held_at_start()) << "allocation " << n;
            } else {
              ASSERT_NE(made, nullptr);
              take_made(made);
            }
          });
      EXPECT_EQ(runs, 2U) << "the record is one allocation";
    }
  }

 private:
  std::size_t held_at_start_ = 0;
};

#endif  // TESTS_SUPPORT_DUEL_TEST_SUPPORT_H
