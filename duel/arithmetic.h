// Hit-point arithmetic. Every sum, difference and product of hit points and
// damage saturates at the ends of the 32-bit range instead of wrapping, so a
// fallen fighter stays fallen and a healthy one never turns negative. The
// game's own values stay far from those ends, where this is plain arithmetic.
#ifndef DUEL_ARITHMETIC_H
#define DUEL_ARITHMETIC_H

#include <cstdint>
#include <limits>

[[nodiscard]] constexpr std::int32_t saturate(std::int64_t value) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  if (value < lowest) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value > highest) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

[[nodiscard]] constexpr std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return saturate(std::int64_t{a} + b);
}

[[nodiscard]] constexpr std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  return saturate(std::int64_t{a} - b);
}

[[nodiscard]] constexpr std::int32_t saturating_mul(std::int64_t a, std::int64_t b) {
  // Both factors fit in 33 bits, so the 64-bit product cannot overflow.
  return saturate(a * b);
}

// A fraction of hit points is worked out in double precision and truncated
// toward zero; a result beyond the 32-bit range is clamped before conversion.
[[nodiscard]] constexpr std::int32_t truncate_to_hp(double value) {
  if (!(value > std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (!(value < std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

#endif  // DUEL_ARITHMETIC_H
