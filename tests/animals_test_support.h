// Small helpers shared by the animal collection's tests: both failure modes of
// the counting heap, texts that live on the test's own heap, and a way to see
// what a call writes to standard output.
#ifndef TESTS_ANIMALS_TEST_SUPPORT_H
#define TESTS_ANIMALS_TEST_SUPPORT_H

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "failing_allocation.h"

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

// Points standard output at a memory stream for as long as it lives. Kept to
// the call under test, since the test framework itself reports on stdout.
class stdout_capture {
 public:
  stdout_capture() : saved_(stdout), stream_(open_memstream(&bytes_, &length_)) {
    if (stream_ != nullptr) {
      stdout = stream_;
    }
  }
  ~stdout_capture() {
    stdout = saved_;
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    std::free(bytes_);
  }
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

  [[nodiscard]] std::string text() {
    if (stream_ == nullptr) {
      return "(standard output could not be captured)";
    }
    std::fflush(stream_);
    return std::string(bytes_, length_);
  }

 private:
  std::FILE* saved_;
  char* bytes_ = nullptr;
  std::size_t length_ = 0;
  std::FILE* stream_;
};

// Everything `call` writes to standard output.
template <typename Call>
[[nodiscard]] std::string written_by(Call call) {
  stdout_capture capture;
  call();
  return capture.text();
}

#endif  // TESTS_ANIMALS_TEST_SUPPORT_H
