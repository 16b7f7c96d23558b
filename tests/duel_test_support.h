// What the duel's unit tests share: a way to read what the game wrote to
// standard output, owners that release records on every path, and a fixture
// that proves a test gave back every block it took from the counting heap.
#ifndef TESTS_DUEL_TEST_SUPPORT_H
#define TESTS_DUEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "duel.h"
#include "failing_allocation.h"

// While alive, standard output is a memory stream, so the bytes that the game
// hands to `stdout` can be compared with what a player should see. The real
// stream is put back on every path.
class stdout_capture {
 public:
  stdout_capture() {
    std::fflush(stdout);
    saved_ = stdout;
    stdout = open_memstream(&bytes_, &size_);
  }
  ~stdout_capture() {
    restore();
    std::free(bytes_);
  }
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

  // Everything written since the capture began; ends the capture.
  [[nodiscard]] std::string text() {
    restore();
    return bytes_ == nullptr ? std::string() : std::string(bytes_, size_);
  }

 private:
  void restore() {
    if (saved_ != nullptr) {
      std::fclose(stdout);
      stdout = saved_;
      saved_ = nullptr;
    }
  }

  FILE* saved_ = nullptr;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// What `action` writes to standard output. Assertions belong outside the
// action: while it runs, gtest's own messages would land in the capture.
template <typename Action>
[[nodiscard]] std::string output_of(Action action) {
  stdout_capture capture;
  action();
  return capture.text();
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

 private:
  std::size_t held_at_start_ = 0;
};

#endif  // TESTS_DUEL_TEST_SUPPORT_H
