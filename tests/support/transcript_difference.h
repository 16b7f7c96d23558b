// Where a program's output first departs from the transcript a test expects:
// the byte offset, the screen and the line of the first byte that differs, the
// expected and the actual line with control bytes escaped, a few lines before
// them, and what is missing or extra when one of the two ends early. A report
// stays a few hundred bytes however long the transcripts are, so a failing
// test says where the program went wrong and little else.
#ifndef TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H
#define TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace transcript {

#if defined(__cpp_lib_source_location)
// Where a shared check was called from, so that its failure names the test's
// own line: a default argument `call_site where = call_site::current()`.
using call_site = std::source_location;
#else
// The same, where the standard library lacks std::source_location (clang 14
// with libstdc++ 12): the builtins both compilers offer give the caller's
// place when used as default arguments.
struct call_site {
  // The place of the call whose default argument this is.
  static constexpr call_site current(const char* file = __builtin_FILE(),
                                     unsigned line = __builtin_LINE()) {
    return call_site{file, line};
  }
  [[nodiscard]] constexpr const char* file_name() const { return file_; }
  [[nodiscard]] constexpr unsigned line() const { return line_; }

  const char* file_;
  unsigned line_;
};
#endif

// A transcript made of `head` and then `count` copies of `unit`, read in place:
// a long game whose every turn looks the same is compared without building it.
struct repetition {
  std::string_view head;
  std::string_view unit;
  std::size_t count = 0;

  // Bytes in the whole transcript.
  [[nodiscard]] std::size_t size() const { return head.size() + unit.size() * count; }
  // The byte at `at`, which must be below size().
  [[nodiscard]] char operator[](std::size_t at) const {
    return at < head.size() ? head[at] : unit[(at - head.size()) % unit.size()];
  }
};

namespace detail {

inline constexpr std::size_t context_lines = 3;  // lines shown before the one that differs
inline constexpr std::size_t shown_width = 100;  // bytes of a line shown at most
inline constexpr std::size_t least_after = 20;   // of them, from the difference on, at least
inline constexpr std::size_t cut_before = 40;    // before the difference, in a line cut short
inline constexpr std::size_t tail_shown = 60;    // bytes shown of what is missing or extra
inline constexpr std::size_t label_width = 22;   // the column where shown lines begin

// One byte as a reader can see it inside double quotes: C escapes for line
// ends, tabs, zero bytes, quotes and backslashes, octal for other control
// bytes (so the escape byte reads \033), hexadecimal beyond ASCII.
inline std::string escaped(char byte) {
  switch (byte) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    default:
      break;
  }
  constexpr std::string_view digits = "0123456789abcdef";
  const auto code = static_cast<unsigned char>(byte);
  if (code < 0x20 || code == 0x7f) {
    return {'\\', digits[code >> 6U], digits[(code >> 3U) & 7U], digits[code & 7U]};
  }
  if (code >= 0x80) {
    return {'\\', 'x', digits[code >> 4U], digits[code & 0xfU]};
  }
  return std::string(1, byte);
}

// Bytes [from, to) of `text`, each escaped.
template <typename Text>
std::string escaped(const Text& text, std::size_t from, std::size_t to) {
  std::string shown;
  for (std::size_t at = from; at < to; ++at) {
    shown += escaped(text[at]);
  }
  return shown;
}

// Whether a non-empty `needle` begins at `at` in `text`.
template <typename Text>
bool starts_at(const Text& text, std::size_t at, std::string_view needle) {
  if (needle.empty() || at > text.size() || text.size() - at < needle.size()) {
    return false;
  }
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (text[at + i] != needle[i]) {
      return false;
    }
  }
  return true;
}

// How many times a non-empty `needle` begins in `text` at `from` or after,
// the occurrences not overlapping; 0 for an empty needle.
template <typename Text>
std::size_t count_from(const Text& text, std::size_t from, std::string_view needle) {
  std::size_t found = 0;
  for (std::size_t at = from; at < text.size(); ++at) {
    if (starts_at(text, at, needle)) {
      ++found;
      at += needle.size() - 1;
    }
  }
  return found;
}

// How many bytes `expected` and `actual` share from the start.
template <typename Text>
std::size_t common_length(const Text& expected, std::string_view actual) {
  const std::size_t shorter = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < shorter && expected[at] == actual[at]) {
    ++at;
  }
  return at;
}

// A line of a transcript, placed from the bytes before it alone.
struct place {
  std::size_t screen = 0;      // screens begun before it, so the first is 1; 0 before any
  std::size_t line = 1;        // the line within its screen, the first being 1
  std::size_t line_start = 0;  // the offset of the line's first byte
  std::size_t body_start = 0;  // the offset just after its screen's start sequence
};

// The line that holds offset `at` of `text`, judged from text[0, at) alone: a
// line begins after a line end or after a whole screen start sequence.
inline place locate(std::string_view text, std::size_t at, std::string_view screen_start) {
  const std::string_view before = text.substr(0, at);
  place found;
  if (!screen_start.empty()) {
    for (std::size_t p = before.find(screen_start); p != std::string_view::npos;
         p = before.find(screen_start, p + screen_start.size())) {
      ++found.screen;
      found.body_start = p + screen_start.size();
    }
  }
  const std::string_view body = before.substr(found.body_start);
  const std::size_t last_end = body.rfind('\n');
  const std::size_t into_body = last_end == std::string_view::npos ? 0 : last_end + 1;
  found.line_start = found.body_start + into_body;
  found.line += static_cast<std::size_t>(std::count(body.begin(), body.begin() + into_body, '\n'));
  return found;
}

// The line before `line` and the offset where it ends, or nothing when `line`
// is the first. The line before a screen's first line is the last one of the
// screen before, which may be empty.
inline std::optional<std::pair<place, std::size_t>> line_before(std::string_view text,
                                                                const place& line,
                                                                std::string_view screen_start) {
  if (line.screen > 0 && line.line_start == line.body_start) {
    const std::size_t end = line.body_start - screen_start.size();
    if (end == 0) {
      return std::nullopt;
    }
    return std::pair{locate(text, end, screen_start), end};
  }
  if (line.line_start == 0) {
    return std::nullopt;
  }
  return std::pair{locate(text, line.line_start - 1, screen_start), line.line_start};
}

// The label of context line `line` before the line at `at`: its line number
// within the same screen, or its screen and line in an earlier one; padded
// with spaces to label_width.
inline std::string label(const place& line, const place& at) {
  std::string named = "  ";
  if (line.screen != at.screen) {
    named += line.screen == 0 ? std::string("before the first screen, ")
                              : "screen " + std::to_string(line.screen) + ", ";
  }
  named += "line " + std::to_string(line.line) + ": ";
  named.resize(std::max(named.size(), label_width), ' ');
  return named;
}

// Up to context_lines non-empty lines of the shared `text` before the line at
// `at`, oldest first, one labelled line each. Empty lines, left where a screen
// ends with a line end, are passed over, but only a few: an output of nothing
// but screen starts must not cost a search of the whole output per screen.
inline std::string context(std::string_view text, const place& at, std::string_view screen_start) {
  std::vector<std::string> lines;  // the nearest first
  place line = at;
  for (std::size_t step = 0; lines.size() < context_lines && step < 2 * context_lines; ++step) {
    const auto before = line_before(text, line, screen_start);
    if (!before) {
      break;
    }
    line = before->first;
    const std::size_t end = before->second;
    if (line.line_start < end) {
      // A long line is shown by its end, which is nearest the difference.
      const std::size_t from = std::max(line.line_start, end - std::min(end, shown_width));
      lines.push_back(label(line, at) + (from > line.line_start ? "...\"" : "\"") +
                      escaped(text, from, end) + "\"\n");
    }
  }
  std::string shown;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    shown += *it;
  }
  return shown;
}

// Where the line that began at `line_start` ends, searched from `from` up to
// `limit`: just after its line end, where the next screen starts, or at the
// end of `text`; `limit` when it goes on beyond.
template <typename Text>
std::size_t line_end(const Text& text, std::size_t line_start, std::size_t from, std::size_t limit,
                     std::string_view screen_start) {
  const std::size_t stop = std::min(limit, text.size());
  for (std::size_t at = from; at < stop; ++at) {
    if (at > line_start && starts_at(text, at, screen_start)) {
      return at;
    }
    if (text[at] == '\n') {
      return at + 1;
    }
  }
  return stop;
}

// Where the shown part of the line that begins at `line_start` begins, for a
// difference at offset `at`: at the line's start, unless that would show
// fewer than least_after bytes from the difference on.
inline std::size_t shown_from(std::size_t line_start, std::size_t at) {
  return at - line_start + least_after <= shown_width ? line_start : at - cut_before;
}

// The line of `text` that begins at `line_start` and holds the first
// difference, at offset `at`: quoted, at most shown_width bytes of it, "..."
// where it is cut, and then how it ends when the quotes do not show it.
template <typename Text>
std::string shown_line(const Text& text, std::size_t line_start, std::size_t at,
                       std::string_view screen_start) {
  const std::size_t from = shown_from(line_start, at);
  const std::size_t end = line_end(text, line_start, at, from + shown_width, screen_start);
  std::string shown = (from > line_start ? "...\"" : "\"") + escaped(text, from, end) + "\"";
  if (end == text.size()) {
    shown += " and the end";
  } else if (end > line_start && starts_at(text, end, screen_start)) {
    shown += " and then a new screen";
  } else if (text[end - 1] != '\n') {
    shown += "...";
  }
  return shown + "\n";
}

// The expected line over the actual one, and a caret under the first byte
// that differs, which both lines show at the same column.
template <typename Text>
std::string both_lines(const Text& expected, std::string_view actual, const place& where,
                       std::size_t at, std::string_view screen_start) {
  const std::size_t from = shown_from(where.line_start, at);
  const std::size_t caret =
      label_width + (from > where.line_start ? 4 : 1) + escaped(actual, from, at).size();
  std::string shown = "  expected:";
  shown.resize(label_width, ' ');
  shown += shown_line(expected, where.line_start, at, screen_start);
  std::string actual_label = "  actual:";
  actual_label.resize(label_width, ' ');
  return shown + actual_label + shown_line(actual, where.line_start, at, screen_start) +
         std::string(caret, ' ') + "^\n";
}

// `count` and `noun`, made plural unless `count` is 1: "2 bytes".
inline std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// The first line of the report: what kind of difference, and where.
inline std::string heading(std::size_t expected_size, std::size_t actual_size, std::size_t at,
                           const place& where, std::string_view screen_start) {
  std::string said = "The output differs from the transcript at byte offset ";
  if (at == actual_size) {
    said = "The output ends before the transcript does, at byte offset ";
  } else if (at == expected_size) {
    said = "The output goes on past the end of the transcript, at byte offset ";
  }
  said += std::to_string(at) + ": ";
  if (!screen_start.empty()) {
    said += where.screen == 0 ? std::string("before the first screen")
                              : "screen " + std::to_string(where.screen);
    said += where.screen == 1 ? " (the start screen), " : ", ";
  }
  return said + "line " + std::to_string(where.line) + ", column " +
         std::to_string(at - where.line_start + 1) + ".\n";
}

// What `longer` holds from offset `at` on, where the other one ends: how
// many bytes and screen starts, and how it begins.
template <typename Text>
std::string tail(std::string_view what, const Text& longer, std::size_t at,
                 std::string_view screen_start) {
  std::string said = "  " + std::string(what) + ": " + counted(longer.size() - at, "byte");
  if (!screen_start.empty()) {
    said += ", " + counted(count_from(longer, at, screen_start), "screen start") + " among them";
  }
  const std::size_t end = std::min(longer.size(), at + tail_shown);
  return said + ", beginning \"" + escaped(longer, at, end) + "\"" +
         (end < longer.size() ? "...\n" : "\n");
}

// What one of the two holds beyond the end of the other, when one of them is
// where the other begins; "" otherwise.
template <typename Text>
std::string rest(const Text& expected, std::string_view actual, std::size_t at,
                 std::string_view screen_start) {
  if (at == actual.size()) {
    return tail("missing from the output", expected, at, screen_start);
  }
  if (at == expected.size()) {
    return tail("extra in the output", actual, at, screen_start);
  }
  return "";
}

// The sizes of the two, in bytes and in screens.
template <typename Text>
std::string sizes(const Text& expected, std::string_view actual, std::string_view screen_start) {
  std::string expected_screens;
  std::string actual_screens;
  if (!screen_start.empty()) {
    expected_screens = " in " + counted(count_from(expected, 0, screen_start), "screen");
    actual_screens = " in " + counted(count_from(actual, 0, screen_start), "screen");
  }
  return "  the transcript has " + counted(expected.size(), "byte") + expected_screens +
         ", the output " + counted(actual.size(), "byte") + actual_screens + ".\n";
}

// The whole report, or "" when the two are equal.
template <typename Text>
std::string report(const Text& expected, std::string_view actual, std::string_view screen_start) {
  const std::size_t at = common_length(expected, actual);
  if (at == expected.size() && at == actual.size()) {
    return "";
  }
  const place where = locate(actual, at, screen_start);
  return heading(expected.size(), actual.size(), at, where, screen_start) +
         context(actual, where, screen_start) +
         both_lines(expected, actual, where, at, screen_start) +
         rest(expected, actual, at, screen_start) + sizes(expected, actual, screen_start);
}

}  // namespace detail

// Where `actual` first departs from `expected`, for a failure message; "" when
// they are equal. Each occurrence of `screen_start` in the output begins a new
// screen (the first of them the start screen) and lines are counted within a
// screen; with no `screen_start`, lines are counted from the start.
inline std::string difference(std::string_view expected, std::string_view actual,
                              std::string_view screen_start = {}) {
  return detail::report(expected, actual, screen_start);
}

// The same, against a transcript of one part repeated.
inline std::string difference(const repetition& expected, std::string_view actual,
                              std::string_view screen_start = {}) {
  return detail::report(expected, actual, screen_start);
}

}  // namespace transcript

#endif  // TESTS_SUPPORT_TRANSCRIPT_DIFFERENCE_H
