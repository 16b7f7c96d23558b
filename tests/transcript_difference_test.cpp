// The report of where a program's output first departs from its transcript:
// it must name the right screen, line and column, show both lines readably
// with a caret under the first byte that differs, show what is missing or
// extra, and stay small however long the transcripts are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "transcript_difference.h"

namespace {

using namespace std::string_literals;

const std::string clear = "\033[2J\033[1;1H";

// A start screen of a game's shape: a heading, then one field a line.
[[nodiscard]] std::string start(std::string_view name = "Isabelle") {
  return clear + "=== Villager ===\nName: " + std::string(name) + "\nHP: 50/50\n=== Demon ===\n" +
         "HP: 120/120\n";
}

// A turn's screen: line 1 the villager's message in blue, line 2 the demon's
// in red, lines 3 and 4 the hit points, line 5 the prompt.
[[nodiscard]] std::string turn(std::string_view said, std::string_view hp,
                               std::string_view demon_hp) {
  return clear + "\033[34m" + std::string(said) + "\033[0m\033[31mThe demon is chasing you.\n" +
         "\033[0mHP: " + std::string(hp) + "/50\nDemon HP: " + std::string(demon_hp) + "/120\n> ";
}

const std::string healed = "Nice, you healed 25 HP.\n";
const std::string heavy = "BAM! Cyberdemon attacks you with all his strength to deal ";
const std::string game = start() + turn("BAM!\n", "50", "69") + turn(healed, "43", "21");

// `count` turns, each showing its own number as the demon's hit points, but
// for the one numbered `odd_one`, which shows "x".
[[nodiscard]] std::string long_game(std::size_t count, std::size_t odd_one) {
  std::string played;
  for (std::size_t i = 0; i < count; ++i) {
    played += turn("BAM!\n", "50", i == odd_one ? "x" : std::to_string(i));
  }
  return played;
}

struct difference_case {
  std::string name;
  std::string expected;
  std::string actual;
  std::string screen_start;
  std::vector<std::string> shown;        // each must be in the report
  std::vector<std::string> not_shown{};  // none may be
};

// The case's actual line, then the caret `column` places in from the left.
[[nodiscard]] std::string actual_with_caret(std::string_view line, std::size_t column) {
  return "  actual:             " + std::string(line) + "\n" + std::string(column, ' ') + "^\n";
}

const std::vector<difference_case> cases = {
    {.name = "a changed name in the start screen",
     .expected = game,
     .actual = start("Ada") + turn("BAM!\n", "50", "69") + turn(healed, "43", "21"),
     .screen_start = clear,
     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, cut to fit
     .shown = {"The output differs from the transcript at byte offset 33: screen 1 (the start "
               "screen), line 2, column 7.\n",
               "  line 1:             \"=== Villager ===\\n\"\n",
               "  expected:           \"Name: Isabelle\\n\"\n",
               actual_with_caret("\"Name: Ada\\n\"", 29),
               "  the transcript has 273 bytes in 3 screens, the output 268 bytes in 3 screens.\n"},
     .not_shown = {"HP: 50/50", "missing", "extra"}},
    {.name = "a change in a later screen's line 3",
     .expected = game,
     .actual = start() + turn("BAM!\n", "50", "69") + turn(healed, "44", "21"),
     .screen_start = clear,
     .shown = {"at byte offset 249: screen 3, line 3, column 10.\n"
               "  screen 2, line 5:   \"> \"\n"
               "  line 1:             \"\\033[34mNice, you healed 25 HP.\\n\"\n"
               "  line 2:             \"\\033[0m\\033[31mThe demon is chasing you.\\n\"\n"
               "  expected:           \"\\033[0mHP: 43/50\\n\"\n",
               actual_with_caret("\"\\033[0mHP: 44/50\\n\"", 35)},
     .not_shown = {"screen 2, line 4", "Demon HP: 21"}},
    {.name = "a changed message in a later screen's line 1",
     .expected = game,
     .actual = start() + turn("BAM!\n", "50", "69") + turn("Nice, you healed 62 HP.\n", "43", "21"),
     .screen_start = clear,
     .shown = {"screen 3, line 1, column 23.\n"
               "  screen 2, line 3:   \"\\033[0mHP: 50/50\\n\"\n"
               "  screen 2, line 4:   \"Demon HP: 69/120\\n\"\n"
               "  screen 2, line 5:   \"> \"\n"
               "  expected:           \"\\033[34mNice, you healed 25 HP.\\n\"\n",
               actual_with_caret("\"\\033[34mNice, you healed 62 HP.\\n\"", 48)}},
    {.name = "a difference far into a line that is shown whole",
     .expected = start() + turn(heavy + "30 damage.\n", "20", "108"),
     .actual = start() + turn(heavy + "31 damage.\n", "20", "108"),
     .screen_start = clear,
     .shown = {"screen 2, line 1, column 65.\n",
               "  expected:           \"\\033[34m" + heavy + "30 damage.\\n\"\n",
               actual_with_caret("\"\\033[34m" + heavy + "31 damage.\\n\"", 90)}},
    {.name = "an extra trailing screen",
     .expected = game,
     .actual = game + turn("BAM!\n", "1", "1"),
     .screen_start = clear,
     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, cut to fit
     .shown = {"The output goes on past the end of the transcript, at byte offset 273: screen 3, "
               "line 5, column 3.\n",
               "  expected:           \"> \" and the end\n",
               actual_with_caret("\"> \" and then a new screen", 25),
               "  extra in the output: 86 bytes, 1 screen start among them, beginning "
               "\"\\033[2J\\033[1;1H\\033[34mBAM!\\n\\033[0m",
               "the output 359 bytes in 4 screens.\n"},
     .not_shown = {"missing"}},
    {.name = "a missing prompt at the end",
     .expected = game,
     .actual = game.substr(0, game.size() - 2),
     .screen_start = clear,
     .shown =
         {"The output ends before the transcript does, at byte offset 271: screen 3, line 5, "
          "column 1.\n",
          "  line 4:             \"Demon HP: 21/120\\n\"\n"
          "  expected:           \"> \" and the end\n",
          actual_with_caret("\"\" and the end", 23),
          "  missing from the output: 2 bytes, 0 screen starts among them, beginning \"> \"\n"},
     .not_shown = {"extra"}},
    {.name = "a missing prompt before the next screen",
     .expected = game,
     .actual = start() + turn("BAM!\n", "50", "69").substr(0, 86) + turn(healed, "43", "21"),
     .screen_start = clear,
     .shown =
         {"The output differs from the transcript at byte offset 164: screen 2, line 5, column "
          "1.\n",
          "  expected:           \"> \" and then a new screen\n",
          actual_with_caret("\"\\033[2J\\033[1;1H\\033[34mNice, you healed 25 HP.\\n\"", 23)},
     .not_shown = {"missing", "extra"}},
    {.name = "escape and other control bytes shown readably",
     .expected = game,
     .actual = start() + turn("\0\"BAM\\!\r\t\x7f\xff\n"s, "50", "69"),
     .screen_start = clear,
     .shown = {"screen 2, line 1, column 6.\n",
               actual_with_caret("\"\\033[34m\\0\\\"BAM\\\\!\\r\\t\\177\\xff\\n\"", 31)}},
    {.name = "output before the first screen",
     .expected = game,
     .actual = "oops" + game,
     .screen_start = clear,
     .shown = {"at byte offset 0: before the first screen, line 1, column 1.\n"
               "  expected:           \"\\033[2J\\033[1;1H=== Villager ===\\n\"\n",
               actual_with_caret("\"oops\" and then a new screen", 23)}},
    {.name = "no output at all",
     .expected = game,
     .actual = "",
     .screen_start = clear,
     .shown =
         {"The output ends before the transcript does, at byte offset 0: before the first "
          "screen, line 1, column 1.\n",
          "  missing from the output: 273 bytes, 3 screen starts among them, beginning "
          "\"\\033[2J\\033[1;1H=== Villager ===\\nName: Isabelle\\nHP: 50/50\\n=== Demo\"...\n",
          "the output 0 bytes in 0 screens.\n"}},
    {.name = "lines of an output without screens",
     .expected = "a\nbb\nccc\n",
     .actual = "a\nbb\ncXc\n",
     .screen_start = "",
     .shown = {"at byte offset 6: line 3, column 2.\n"
               "  line 1:             \"a\\n\"\n"
               "  line 2:             \"bb\\n\"\n"
               "  expected:           \"ccc\\n\" and the end\n",
               actual_with_caret("\"cXc\\n\" and the end", 24),
               "  the transcript has 9 bytes, the output 9 bytes.\n"},
     .not_shown = {"screen"}},
    {.name = "a change deep in a long game",
     .expected = long_game(20000, 20000),
     .actual = long_game(20000, 12344),
     .screen_start = clear,
     .shown = {"screen 12345, line 4, column 11.\n"
               "  line 1:             \"\\033[34mBAM!\\n\"\n",
               "  expected:           \"Demon HP: 12344/120\\n\"\n",
               actual_with_caret("\"Demon HP: x/120\\n\"", 33), "in 20000 screens"}},
    {.name = "a change in the middle of a very long line",
     .expected = std::string(100000, 'a') + "b" + std::string(100000, 'a'),
     .actual = std::string(100000, 'a') + "c" + std::string(100000, 'a'),
     .screen_start = "",
     .shown = {"line 1, column 100001.\n",
               "  expected:           ...\"" + std::string(40, 'a') + "b" + std::string(59, 'a') +
                   "\"...\n",
               actual_with_caret(
                   "...\"" + std::string(40, 'a') + "c" + std::string(59, 'a') + "\"...", 66)}},
};

// Prints a case by its name when a test of it fails.
struct described_case {
  const difference_case* it;
  friend void PrintTo(const described_case& shown, std::ostream* out) { *out << shown.it->name; }
};

class transcript_difference_report : public testing::TestWithParam<described_case> {};

TEST_P(transcript_difference_report, NamesWhereTheOutputDepartsAndStaysSmall) {
  const difference_case& c = *GetParam().it;
  const std::string report = transcript::difference(c.expected, c.actual, c.screen_start);
  SCOPED_TRACE(report);
  for (const std::string& part : c.shown) {
    EXPECT_NE(report.find(part), std::string::npos) << "not shown: " << part;
  }
  for (const std::string& part : c.not_shown) {
    EXPECT_EQ(report.find(part), std::string::npos) << "shown: " << part;
  }
  // Every control byte but the line ends is escaped, so that the report
  // neither recolours nor clears the terminal that shows it.
  EXPECT_TRUE(std::none_of(report.begin(), report.end(), [](char byte) {
    const auto code = static_cast<unsigned char>(byte);
    return (code < 0x20 && byte != '\n') || code >= 0x7f;
  }));
  EXPECT_LE(report.size(), 1024U);
}

[[nodiscard]] std::vector<described_case> all_cases() {
  std::vector<described_case> described;
  described.reserve(cases.size());
  for (const difference_case& c : cases) {
    described.push_back({&c});
  }
  return described;
}

// The case's name in the test's name: its words run together, each capitalised.
[[nodiscard]] std::string test_name(const testing::TestParamInfo<described_case>& info) {
  std::string named;
  bool word_start = true;
  for (const char c : info.param.it->name) {
    if (c == '\'') {
      continue;  // "screen's" stays one word
    }
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
    } else {
      named += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      word_start = false;
    }
  }
  return named;
}

INSTANTIATE_TEST_SUITE_P(cases, transcript_difference_report, testing::ValuesIn(all_cases()),
                         test_name);

TEST(transcript_difference, EqualTranscriptsGiveNoReport) {
  for (const std::string& same : {""s, "a"s, game, "\0\n"s}) {
    EXPECT_EQ(transcript::difference(same, same, clear), "");
    EXPECT_EQ(transcript::difference(same, same), "");
  }
}

// A transcript of one turn repeated, read in place, is reported exactly as the
// same transcript built whole.
TEST(transcript_difference, ARepetitionReportsAsTheTranscriptBuiltWhole) {
  const std::string head = start();
  const std::string unit = turn("", "50", "120");
  const transcript::repetition repeated{head, unit, 50};
  std::string whole = head;
  for (std::size_t i = 0; i < repeated.count; ++i) {
    whole += unit;
  }
  ASSERT_EQ(repeated.size(), whole.size());
  std::string changed = whole;
  changed[head.size() + 30 * unit.size() + 40] = '#';
  for (const std::string& actual :
       {whole, changed, whole.substr(0, whole.size() - unit.size()), whole + unit,
        whole.substr(0, whole.size() - 1), head, ""s, "\033[2J"s}) {
    SCOPED_TRACE(actual.size());
    EXPECT_EQ(transcript::difference(repeated, actual, clear),
              transcript::difference(whole, actual, clear));
  }
  EXPECT_EQ(transcript::difference(transcript::repetition{head, unit, 0}, head + unit, clear),
            transcript::difference(head, head + unit, clear));
}

// The line a call to it was made from.
[[nodiscard]] unsigned line_of_call(
    transcript::call_site where = transcript::call_site::current()) {
  return where.line();
}

TEST(transcript_difference, ACallSiteIsTheCallersLine) {
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(line_of_call(), line);
}

}  // namespace
