// What the duel's unit tests share: a way to read what the game wrote to
// standard output (output_of), owners that release records on every path, and a fixture
// that proves a test gave back every block it took from the counting heap.
#ifndef TESTS_DUEL_TEST_SUPPORT_H
#define TESTS_DUEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "duel.h"
#include "failing_allocation.h"
#include "stdout_capture.h"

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

 private:
  std::size_t held_at_start_ = 0;
};

#endif  // TESTS_DUEL_TEST_SUPPORT_H
