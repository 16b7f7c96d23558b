// The manual page quotes every message the game can write. The messages are
// not listed here, where a new one could be forgotten: they are whatever the
// game's own rules write, found by playing every command from every position
// a fight can reach, from its start and from a few positions the rules allow
// but the fight never reaches; and, for the lines that say why the game
// failed, whatever the built program writes when it fails. The page must quote
// each one whole, between its quotation marks, as a reader sees it in man.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "duel.h"
#include "duel_command_table.h"
#include "duel_test_support.h"
#include "program_row.h"

namespace {

// ---------------------------------------------------------------- the page

// The page rendered as plain text with every run of blanks and line ends one
// blank, so that a quotation reads the same wherever the page breaks its
// lines; or, when it could not be rendered, why.
struct rendered_page {
  std::string text;
  std::string trouble;  // empty when the text is the page
};

[[nodiscard]] std::string with_single_blanks(std::string_view text) {
  std::string single;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !single.empty()) {
      single += ' ';
    }
    blank = false;
    single += c;
  }
  return single;
}

[[nodiscard]] rendered_page render_manual() {
  if (std::string_view(GROFF_PATH).empty()) {
    return {"",
            "groff is not installed, so the page cannot be read: on Debian, install groff-base"};
  }
  // As man shows it at a UTF-8 terminal, without bold or underlining, and
  // with lines long enough for a whole paragraph, so that no line break can
  // hyphenate a word of a message.
  run_options options;
  options.arguments = {"-man", "-Tutf8", "-P-cbou", "-rLL=20000n", DUEL_MANUAL_PATH};
  try {
    const program_run run = run_program(GROFF_PATH, "", options);
    if (run.exit_status != 0 || run.out.empty()) {
      return {"", "groff ended with status " + std::to_string(run.exit_status) + " and wrote " +
                      std::to_string(run.out.size()) + " bytes: " + run.err};
    }
    return {with_single_blanks(run.out), ""};
  } catch (const std::exception& failed) {
    return {"", std::string("groff could not render the page: ") + failed.what()};
  }
}

// Rendered once for the whole test program.
[[nodiscard]] const rendered_page& manual() {
  static const rendered_page page = render_manual();
  return page;
}

// Whether the page quotes `message` whole, byte for byte, between the
// quotation marks it sets around every message, \(lq and \(rq.
[[nodiscard]] bool page_quotes(std::string_view message) {
  return manual().text.find("\u201c" + with_single_blanks(message) + "\u201d") != std::string::npos;
}

// ------------------------------------------------------ what the game writes

// A position of a fight: the three records, the villager's gun among them.
struct position {
  gun carried;
  bool armed;  // whether the villager carries the gun
  villager player;
  demon opponent;
};

[[nodiscard]] position game_start() {
  return {game_gun(), true, game_villager(nullptr), game_demon()};
}

// Every field of a position but the names, which no rule changes: two
// positions with the same fields write the same messages from then on.
[[nodiscard]] std::array<std::int64_t, 15> fields_of(const position& at) {
  return {at.armed ? 1 : 0,   at.carried.damage,  at.carried.range,     at.carried.magazine_size,
          at.carried.ammo,    at.player.hp,       at.player.max_hp,     at.player.mastery,
          at.player.medicine, at.player.distance, at.opponent.category, at.opponent.damage,
          at.opponent.range,  at.opponent.hp,     at.opponent.max_hp};
}

// Between the halves of turns played in one capture: a byte the game never
// writes. A capture a turn, a file each, would make the search slow under a
// tracer.
constexpr char half_end = '\x1e';

// The pieces of `text` that each end at `end` (the last one may end without
// it), each without its `end`: the halves one capture holds, split at
// half_end, or the lines of a text, split at '\n'.
[[nodiscard]] std::vector<std::string_view> pieces_of(std::string_view text, char end) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t at = text.find(end);
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
  }
  return pieces;
}

// A line for each thing a line can do: each command of the game's own table,
// and the empty line, which matches none.
[[nodiscard]] std::vector<std::string> typed_lines() {
  std::vector<std::string> lines = {""};
  for (const command_entry& entry : command_table()) {
    lines.emplace_back(entry.text);
  }
  return lines;
}

// Each message the game writes, keyed by its form: its text with every number
// as '#', so that "Nice, you healed 53 HP." and "Nice, you healed 62 HP." are
// one form, and the page may quote any text of the form that the game writes.
using texts_and_where = std::map<std::string, std::string>;  // text, where first written
using messages_by_form = std::map<std::string, texts_and_where>;

[[nodiscard]] std::string form_of(std::string_view message) {
  std::string form;
  bool in_number = false;
  for (const char c : message) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      form += c;
    } else if (!in_number) {
      form += '#';
    }
    in_number = digit;
  }
  return form;
}

// Adds each message in `half`, the bytes of one half of a turn: its lines,
// the last one without a line end too, with the control sequences that colour
// them left out. `where` names the place; it is called only for a text not
// found before, since the search meets most texts thousands of times.
template <typename Where>
void add_messages(messages_by_form& found, std::string_view half, const Where& where) {
  std::string line;
  const auto add_line = [&] {
    if (!line.empty()) {
      texts_and_where& texts = found[form_of(line)];
      if (!texts.contains(line)) {
        texts.emplace(line, where());
      }
    }
    line.clear();
  };
  for (std::size_t i = 0; i < half.size(); ++i) {
    const std::size_t sequence = control_sequence_at(half.substr(i));
    if (sequence > 0) {
      i += sequence - 1;
    } else if (half[i] == '\n') {
      add_line();
    } else {
      line += half[i];
    }
  }
  add_line();
}

// A position a search starts from, named in the failures.
struct start {
  std::string_view name;
  position at;
};

// A position the search has reached, and how: the line typed at the position
// it was reached from.
struct reached {
  position at;
  std::size_t from;  // `none` for the start
  std::string line;
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
};

// Far more positions than a fight of these rules reaches (some 2,000 from the
// game's start), so that a rule that never stops making new ones fails here,
// by name.
constexpr std::size_t most_positions = 200000;

// Where a half of a turn is written: the start, then each line typed.
[[nodiscard]] std::string where_written(std::string_view start_name,
                                        const std::vector<reached>& positions, std::size_t from,
                                        const std::string& line, bool demon_half) {
  std::vector<const std::string*> typed = {&line};
  for (std::size_t i = from; positions[i].from != reached::none; i = positions[i].from) {
    typed.push_back(&positions[i].line);
  }
  std::string where = demon_half ? "by the demon, " : "by the villager, ";
  where += "from " + std::string(start_name) + ", after typing";
  for (auto each = typed.rbegin(); each != typed.rend(); ++each) {
    where += ' ' + testing::PrintToString(**each);
  }
  return where;
}

// Plays each line at every position reachable from `from`, a level of the
// search at a time, and adds what each half of each turn writes. A turn is
// played as the game plays it: the villager's half, then the demon's unless
// the fight is over, and the fight goes on unless either fighter has fallen.
void explore(const start& from, const std::vector<std::string>& lines, messages_by_form& found) {
  std::vector<reached> positions = {{from.at, reached::none, ""}};
  std::set<std::array<std::int64_t, 15>> seen = {fields_of(from.at)};
  struct turn {
    std::size_t from;
    const std::string* line;
    position after;
    bool demon_acted = false;
    bool goes_on = false;
  };
  for (std::size_t level_start = 0; level_start < positions.size();) {
    const std::size_t level_end = positions.size();
    std::vector<turn> turns;
    const std::string written = output_of([&] {
      for (std::size_t i = level_start; i < level_end; ++i) {
        for (const std::string& line : lines) {
          turn played = {i, &line, positions[i].at};
          position& at = played.after;
          at.player.gun = at.armed ? &at.carried : nullptr;  // the copy's own gun
          villager_action(&at.player, &at.opponent, line.c_str());
          write_text({&half_end, 1});
          if (!end_fight(&at.player, &at.opponent)) {
            demon_action(&at.opponent, &at.player);
            write_text({&half_end, 1});
            played.demon_acted = true;
            played.goes_on = !end_fight(&at.player, &at.opponent);
          }
          turns.push_back(played);
        }
      }
    });
    const std::vector<std::string_view> halves = pieces_of(written, half_end);
    std::size_t halves_played = 0;
    for (const turn& played : turns) {
      halves_played += played.demon_acted ? 2 : 1;
    }
    ASSERT_EQ(halves.size(), halves_played) << "what a turn wrote holds the byte that ends a half";
    std::size_t next = 0;
    for (const turn& played : turns) {
      for (const bool demon_half : {false, true}) {
        if (demon_half && !played.demon_acted) {
          continue;
        }
        add_messages(found, halves[next++], [&] {
          return where_written(from.name, positions, played.from, *played.line, demon_half);
        });
      }
      if (played.goes_on && seen.insert(fields_of(played.after)).second) {
        positions.push_back({played.after, played.from, *played.line});
      }
    }
    ASSERT_LE(positions.size(), most_positions) << "from " << from.name;
    level_start = level_end;
  }
}

[[nodiscard]] messages_by_form messages_from(std::initializer_list<start> starts) {
  const std::vector<std::string> lines = typed_lines();
  messages_by_form found;
  for (const start& from : starts) {
    explore(from, lines, found);
  }
  return found;
}

[[nodiscard]] messages_by_form messages_of_the_fight() {
  return messages_from({{"the start", game_start()}});
}

// Each form must have a text the page quotes; a failure names the first text
// of the form and where the game writes it.
void expect_quoted(const messages_by_form& found) {
  ASSERT_EQ(manual().trouble, "");
  for (const auto& [form, texts] : found) {
    bool one_quoted = false;
    for (const auto& [text, where] : texts) {
      one_quoted = one_quoted || page_quotes(text);
    }
    if (!one_quoted) {
      const auto& [text, where] = *texts.begin();
      ADD_FAILURE() << "the manual does not quote the message " << testing::PrintToString(text)
                    << (texts.size() > 1 ? ", nor another text of its form, " + form : "")
                    << ", written " << where;
    }
  }
}

TEST(duel_manual, QuotesEveryMessageOfTheFight) {
  const messages_by_form found = messages_of_the_fight();
  EXPECT_GT(found.size(), 10U) << "a fight writes more forms of message than that";
  expect_quoted(found);
}

// The rules hold whatever the records, and some are never reached from the
// game's start; the forms the fight writes too are the test above's.
TEST(duel_manual, QuotesEveryMessageOfTheRulesTheFightNeverReaches) {
  position empty_magazine = game_start();
  empty_magazine.carried.ammo = 0;
  position at_far = game_start();
  at_far.player.distance = FAR;
  position unarmed = game_start();
  unarmed.armed = false;
  position long_reach = game_start();
  long_reach.opponent.range = FAR;
  messages_by_form found = messages_from({{"an empty magazine", empty_magazine},
                                          {"the villager at Far", at_far},
                                          {"a villager without a gun", unarmed},
                                          {"a demon of range Far", long_reach}});
  for (const auto& [form, texts] : messages_of_the_fight()) {
    found.erase(form);
  }
  EXPECT_GE(found.size(), 4U) << "each start reaches a rule of its own";
  expect_quoted(found);
}

// When memory runs out at the start, or standard input cannot be read, or
// standard output written, the built program says why on standard error; the
// page quotes each line, with the reason the system gives.
TEST(duel_manual, QuotesEveryLineThatSaysWhyTheGameFailed) {
  struct failing_case {
    std::string_view name;
    std::string program;
    run_options options;
  };
  run_options out_of_memory;
  out_of_memory.environment = {{"FAIL_ALLOCATION", "1"}};
  run_options unreadable_input;
  unreadable_input.stdin_path = "/";
  run_options unwritable_output;
  unwritable_output.stdout_path = "/dev/full";
  const failing_case cases[] = {
      {"memory running out at the start", DUEL_FAILING_PATH, out_of_memory},
      {"standard input a directory", DUEL_PATH, unreadable_input},
      {"standard output a full device", DUEL_PATH, unwritable_output},
  };
  ASSERT_EQ(manual().trouble, "");
  for (const failing_case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::optional<program_run> run = run_row(c.program, "a\n", c.options);
    if (!run) {
      break;  // a program that never ends would cost a deadline a row
    }
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_NE(run->err, "") << "the game failed without a word";
    for (const std::string_view line : pieces_of(run->err, '\n')) {
      EXPECT_TRUE(page_quotes(line))
          << "the manual does not quote the line " << testing::PrintToString(std::string(line));
    }
  }
}

}  // namespace
