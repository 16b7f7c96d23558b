// The report of where a game's output first departs from its transcript: the
// screen, line and column, both lines escaped, and what is missing or extra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "duel_expected_screen.h"
#include "transcript_difference.h"

namespace {

using namespace std::string_literals;

// A start screen of a game's shape: line 1 a heading, line 2 the name.
[[nodiscard]] std::string start(std::string_view name = "Isabelle") {
  return std::string(screen::clear) + "=== Villager ===\nName: " + std::string(name) +
         "\nHP: 50/50\n";
}

// A turn's screen: line 1 the villager's message in blue, line 2 the hit
// points, line 3 the prompt.
[[nodiscard]] std::string turn(std::string_view said, std::string_view hp) {
  return std::string(screen::clear) + "\033[34m" + std::string(said) +
         "\033[0mHP: " + std::string(hp) + "/50\n> ";
}

// Must stay above game, which reads it: strings at namespace scope in one file are built in the
// order they are written.
const std::string healed = "Nice, you healed 25 HP.\n";
// 52 bytes of start screen, then turns of 36 and 55. The text ends in a prompt without a line end.
const std::string game = start() + turn("BAM!\n", "50") + turn(healed, "43");  // 143 bytes

struct difference_case {
  // Becomes the last part of the test's name, so it must be unique and hold nothing but letters,
  // digits and underscores.
  std::string name;
  std::string expected;
  std::string actual;
  // How many screens of the game came before these texts. With 0 the first screen is the start
  // screen and the next one turn 1; with N above 0 the first screen is turn N.
  std::size_t screens_before = 0;
  std::string report;

  // gtest finds this by argument lookup and prints the case's name, where it would otherwise dump
  // the bytes of the struct.
  friend void PrintTo(const difference_case& shown, std::ostream* out) { *out << shown.name; }
};

class transcript_difference_report : public testing::TestWithParam<difference_case> {};

TEST_P(transcript_difference_report, SaysWhereTheOutputFirstDeparts) {
  const difference_case& c = GetParam();
  const std::string report = transcript::difference(c.expected, c.actual, c.screens_before);
  EXPECT_EQ(report, c.report);
  // No control byte but the line ends gets through, so that the report
  // neither recolours nor clears the terminal that shows it.
  EXPECT_TRUE(std::none_of(report.begin(), report.end(), [](char byte) {
    // The cast gives a value from 0 to 255 whether or not char is signed, so both bounds below can
    // be read as plain byte values.
    const auto code = static_cast<unsigned char>(byte);
    return (code < 0x20 && byte != '\n') || code >= 0x7f;
  }));
}

// The column is the first byte that differs: in ChangedLine 4 bytes of colour reset, "HP: " and
// "4" agree, which makes it 10. A missing or extra line appears when one text ends where they
// part, not merely when lengths differ, as the start screen case with 143 and 138 bytes shows. Its
// excerpt stops after 40 bytes.
INSTANTIATE_TEST_SUITE_P(
    cases, transcript_difference_report,
    testing::Values(
        difference_case{
            .name = "ChangedLine",
            .expected = game,
            .actual = start() + turn("BAM!\n", "50") + turn(healed, "44"),
            .report = "The output departs from the transcript in turn 2, line 2, column 10:\n"
                      "  expected \"\\x1B[0mHP: 43/50\\n\"\n"
                      "  actual   \"\\x1B[0mHP: 44/50\\n\"\n"
                      "  the transcript has 143 bytes, the output 143.\n"},
        difference_case{
            .name = "OutputCutShort",
            .expected = game,
            .actual = game.substr(0, 136),
            .report = "The output departs from the transcript in turn 2, line 2, column 10:\n"
                      "  expected \"\\x1B[0mHP: 43/50\\n\"\n"
                      "  actual   \"\\x1B[0mHP: 4\"\n"
                      "  missing from the output: 7 bytes, starting \"3/50\\n> \"\n"
                      "  the transcript has 143 bytes, the output 136.\n"},
        difference_case{
            .name = "ExtraOutput",
            .expected = game,
            .actual = game + turn("BAM!\n", "1"),
            .report = "The output departs from the transcript in turn 2, line 3, column 3:\n"
                      "  expected \"> \"\n"
                      "  actual   \"> \"\n"
                      "  extra in the output: 35 bytes, starting "
                      "\"\\x1B[2J\\x1B[1;1H\\x1B[34mBAM!\\n\\x1B[0mHP: 1/50\\n> \"\n"
                      "  the transcript has 143 bytes, the output 178.\n"},
        difference_case{
            .name = "EmptyOutput",
            .expected = game,
            .actual = "",
            .report = "The output departs from the transcript in the start screen, line 1, "
                      "column 1:\n"
                      "  expected \"\\x1B[2J\\x1B[1;1H=== Villager ===\\n\"\n"
                      "  actual   \"\"\n"
                      "  missing from the output: 143 bytes, starting "
                      "\"\\x1B[2J\\x1B[1;1H=== Villager ===\\nName: Isabell\"\n"
                      "  the transcript has 143 bytes, the output 0.\n"},
        difference_case{
            .name = "DifferenceInTheStartScreen",
            .expected = game,
            .actual = start("Ada") + turn("BAM!\n", "50") + turn(healed, "43"),
            .report = "The output departs from the transcript in the start screen, line 2, "
                      "column 7:\n"
                      "  expected \"Name: Isabelle\\n\"\n"
                      "  actual   \"Name: Ada\\n\"\n"
                      "  the transcript has 143 bytes, the output 138.\n"},
        // A long game is compared a screen at a time: the screen of turn N
        // comes after N others.
        difference_case{
            .name = "OneTurnsScreenAlone",
            .expected = turn("BAM!\n", "50"),
            .actual = turn("BAN!\n", "50"),
            .screens_before = 100000,
            .report = "The output departs from the transcript in turn 100000, line 1, column 18:\n"
                      "  expected \"\\x1B[2J\\x1B[1;1H\\x1B[34mBAM!\\n\"\n"
                      "  actual   \"\\x1B[2J\\x1B[1;1H\\x1B[34mBAN!\\n\"\n"
                      "  the transcript has 36 bytes, the output 36.\n"}),
    [](const testing::TestParamInfo<difference_case>& info) { return info.param.name; });

TEST(transcript_difference, EqualTranscriptsGiveNoReport) {
  // The s suffix keeps the zero byte in the last string; a plain literal would end in front of it
  // and compare as empty.
  for (const std::string& same : {""s, "a"s, game, "\0\n"s}) {
    EXPECT_EQ(transcript::difference(same, same), "");
  }
}

}  // namespace
