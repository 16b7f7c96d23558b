// Where a game's output first departs from its transcript, for a failure
// message: the screen (each clear sequence begins one: the start screen, then
// one a turn), the line and column within it, both lines with control bytes
// escaped, and what is missing or extra when one of the two ends early.
#ifndef TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H
#define TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "duel_expected_screen.h"

namespace transcript {

// `text` as a C++ string literal, so that the report neither recolours nor
// clears the terminal that shows it.
inline std::string quoted(std::string_view text) {
  return testing::PrintToString(std::string(text));
}

// The line of `text` that begins at `start` and holds offset `at`: up to and
// with its line end, or up to the next screen or the end of `text`.
inline std::string_view line_at(std::string_view text, std::size_t start, std::size_t at) {
  const std::size_t line_end = text.find('\n', at);
  const std::size_t end = std::min(line_end == std::string_view::npos ? text.size() : line_end + 1,
                                   text.find(screen::clear, std::max(at, start + 1)));
  return text.substr(start, end - start);
}

// Where `actual` first departs from `expected`; "" when they are equal. The
// two begin after `screens_before` screens: 0 for a whole game, N for the
// screen of turn N alone.
inline std::string difference(std::string_view expected, std::string_view actual,
                              std::size_t screens_before = 0) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first -
      expected.begin());
  if (at == expected.size() && at == actual.size()) {
    return "";
  }
  // Screens are counted in the transcript, so a screen the output lacks, or
  // one that differs in its clear sequence, is the one named. A screen's first
  // line begins with its clear sequence.
  std::size_t screens = screens_before;
  std::size_t line_start = 0;
  for (std::size_t p = expected.find(screen::clear); p <= at;
       p = expected.find(screen::clear, p + 1)) {
    ++screens;
    line_start = p;
  }
  std::size_t line = 1;
  for (std::size_t p = expected.find('\n', line_start); p < at; p = expected.find('\n', p + 1)) {
    ++line;
    line_start = p + 1;
  }
  std::string said = "The output departs from the transcript in ";
  said += screens <= 1 ? std::string("the start screen") : "turn " + std::to_string(screens - 1);
  said += ", line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1) +
          ":\n  expected " + quoted(line_at(expected, line_start, at)) + "\n  actual   " +
          quoted(line_at(actual, line_start, at)) + "\n";
  if (at == actual.size() || at == expected.size()) {
    const std::string_view rest = (at == actual.size() ? expected : actual).substr(at);
    said += std::string(at == actual.size() ? "  missing from" : "  extra in") +
            " the output: " + std::to_string(rest.size()) + " bytes, starting " +
            quoted(rest.substr(0, 40)) + "\n";
  }
  return said + "  the transcript has " + std::to_string(expected.size()) + " bytes, the output " +
         std::to_string(actual.size()) + ".\n";
}

}  // namespace transcript

#endif  // TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H
