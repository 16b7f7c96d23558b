// Small helpers shared by the animal collection's tests: both failure modes of
// the counting heap, texts that live on the test's own heap, and a way to see
// what a call writes to standard output (output_of).
#ifndef TESTS_SUPPORT_ANIMALS_TEST_SUPPORT_H
#define TESTS_SUPPORT_ANIMALS_TEST_SUPPORT_H

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "failing_allocation.h"
#include "stdout_capture.h"

// Every allocation-failure sweep runs in both modes.
inline constexpr std::array<failure_mode, 2> failure_modes = {failure_mode::once,
                                                              failure_mode::keep_failing};

[[nodiscard]] inline const char* mode_name(failure_mode mode) {
  return mode == failure_mode::once ? "failing once" : "failing for good";
}

// A copy of `text` that the test can change and release while a record still
// needs its own.
[[nodiscard]] inline std::unique_ptr<char[]> heap_text(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

#endif  // TESTS_SUPPORT_ANIMALS_TEST_SUPPORT_H
