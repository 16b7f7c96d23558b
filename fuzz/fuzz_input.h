// What the in-process fuzz targets share: reading the fuzzer's bytes front to
// back, and stopping the run loudly when a check fails.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The part of the input not read yet.
struct reader {
  const std::uint8_t* data;  // the next byte
  std::size_t size;          // bytes left
};

[[nodiscard]] inline bool at_end(const reader& in) { return in.size == 0; }

// The next byte; past the end of the input every byte reads as zero, so any
// input, however short, decodes to something.
[[nodiscard]] inline std::uint8_t read_byte(reader& in) {
  if (in.size == 0) {
    return 0;
  }
  const std::uint8_t value = *in.data;
  ++in.data;
  --in.size;
  return value;
}

// The next `count` bytes (at most 8) as a little-endian number.
[[nodiscard]] inline std::uint64_t read_bytes(reader& in, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value |= static_cast<std::uint64_t>(read_byte(in)) << (8 * i);
  }
  return value;
}

[[nodiscard]] inline std::uint32_t read_word(reader& in) {
  return static_cast<std::uint32_t>(read_bytes(in, 4));
}

// Any 32-bit signed value, the limits included.
[[nodiscard]] inline std::int32_t read_number(reader& in) {
  return static_cast<std::int32_t>(read_word(in));
}

// A broken check ends the run with a crash the fuzzer keeps as a finding.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) {
    broken(what);
  }
}

// Sends standard output to /dev/null: the programs write on every move, and a
// terminal would only slow the fuzzer down.
inline void silence_standard_output() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    broken("cannot send standard output to /dev/null");
  }
}

#endif  // FUZZ_FUZZ_INPUT_H
