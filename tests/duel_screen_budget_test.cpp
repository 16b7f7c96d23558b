// The 80x24 terminal the game is made for. Every screen of the transcript
// games is measured as the built game writes it, not as the transcripts say,
// so that a screen grown past the budget fails here, by the rule it breaks,
// even when the transcripts have been brought up to date with it. The panels
// are measured in process too, with every number at its longest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "duel.h"
#include "duel_expected_screen.h"
#include "duel_test_support.h"
#include "duel_transcript_games.h"
#include "run_program.h"

namespace {

// ---- The budget, in the columns and rows of what the screen shows: control
// sequences take none.

constexpr std::size_t terminal_columns = 80;
// The villager panel's heading is this wide, and nothing in a panel is wider.
constexpr std::size_t panel_columns = 73;
// A turn, prompt included, as rows of the terminal: a longer line wraps.
constexpr std::size_t turn_rows = 13;
// The reload has no line end, so the demon's message follows it on the same
// row: the one row that may pass the terminal's width, up to this.
constexpr std::size_t reload_row_columns = 90;

// ---- Screens as the terminal shows them

struct shown_row {
  std::string text;  // what the row shows, control sequences left out
  // Drawn, line end included, after the screen's last control sequence: the
  // colours of both halves of the turn end before the panels begin.
  bool in_panels;
};

// The rows one screen shows, from its clear sequence to the next one's.
[[nodiscard]] std::vector<shown_row> rows_of(std::string_view screen) {
  // Where the last control sequence ends.
  const std::size_t last = screen.rfind('\033');
  const std::size_t panels_from =
      last == std::string_view::npos ? 0 : last + control_sequence_at(screen.substr(last));
  std::vector<shown_row> rows;
  std::string text;
  std::size_t row_start = std::string_view::npos;  // where its first byte shown is
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const std::size_t length = control_sequence_at(screen.substr(i));
    if (length > 0) {
      i += length - 1;
      continue;
    }
    if (row_start == std::string_view::npos) {
      row_start = i;
    }
    if (screen[i] != '\n') {
      text += screen[i];
      continue;
    }
    rows.push_back({text, row_start >= panels_from});
    text.clear();
    row_start = std::string_view::npos;
  }
  if (!text.empty()) {
    rows.push_back({text, false});  // the prompt, after the panels
  }
  return rows;
}

// Columns of a row: one a character, a UTF-8 sequence being one character.
[[nodiscard]] std::size_t columns_of(std::string_view text) {
  std::size_t columns = 0;
  for (const char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xc0U) != 0x80U) {
      ++columns;
    }
  }
  return columns;
}

// The rows of the terminal a row of the screen takes, wrapped at its width.
[[nodiscard]] std::size_t terminal_rows_of(const shown_row& row) {
  const std::size_t columns = columns_of(row.text);
  return columns == 0 ? 1 : (columns + terminal_columns - 1) / terminal_columns;
}

[[nodiscard]] bool is_reload_row(const shown_row& row) {
  return row.text.starts_with(screen::reloaded);
}

// ---- The games

// Calls `measure(where, rows)` for every screen of every transcript game,
// played through the built program, `where` naming the game and the screen (0
// being the start), until it gives false for one of a game's screens: the
// first screen of a game past the budget is reported, not the thousands like
// it that follow. A screen the same as the one before it is measured once.
// A game that shows no screen fails.
template <typename Measure>
void measure_every_screen(Measure measure) {
  for (const games::named_game& game : games::every_game()) {
    const program_run run = run_program(DUEL_PATH, game.input, {.time_limit = game.time_limit});
    std::string_view out = run.out;
    EXPECT_TRUE(out.starts_with(screen::clear)) << game.name << " shows no screen";
    std::string_view previous;
    for (std::size_t number = 0; !out.empty(); ++number) {
      const std::string_view shown = out.substr(0, out.find(screen::clear, 1));
      out.remove_prefix(shown.size());
      if (shown == previous) {
        continue;
      }
      previous = shown;
      if (!measure(game.name + ", screen " + std::to_string(number), rows_of(shown))) {
        break;
      }
    }
  }
}

[[nodiscard]] std::string quoted(const shown_row& row) { return "\n  \"" + row.text + "\""; }

TEST(duel_screen_budget, ThePanelsOfEveryScreenAreAtMost73ColumnsWide) {
  measure_every_screen([](const std::string& where, const std::vector<shown_row>& rows) {
    std::size_t panel_rows = 0;
    for (const shown_row& row : rows) {
      if (row.in_panels) {
        ++panel_rows;
        if (columns_of(row.text) > panel_columns) {
          ADD_FAILURE() << where << ": a panel row of " << columns_of(row.text)
                        << " columns, more than " << panel_columns << quoted(row);
          return false;
        }
      }
    }
    EXPECT_GT(panel_rows, 0U) << where << " shows no panel";
    return panel_rows > 0;
  });
}

TEST(duel_screen_budget, ATurnTakesAtMost13RowsPromptIncluded) {
  measure_every_screen([](const std::string& where, const std::vector<shown_row>& rows) {
    std::size_t taken = 0;
    for (const shown_row& row : rows) {
      taken += terminal_rows_of(row);
    }
    EXPECT_LE(taken, turn_rows) << where << " takes " << taken << " rows of " << terminal_columns
                                << " columns";
    return taken <= turn_rows;
  });
}

TEST(duel_screen_budget, OnlyTheReloadRowIsWiderThan80ColumnsAndNoneIsWiderThan90) {
  measure_every_screen([](const std::string& where, const std::vector<shown_row>& rows) {
    const auto most_for = [](const shown_row& row) {
      return is_reload_row(row) ? reload_row_columns : terminal_columns;
    };
    const auto too_wide = std::ranges::find_if(
        rows, [&](const shown_row& row) { return columns_of(row.text) > most_for(row); });
    if (too_wide == rows.end()) {
      return true;
    }
    ADD_FAILURE() << where << ": a row of " << columns_of(too_wide->text) << " columns, more than "
                  << most_for(*too_wide) << quoted(*too_wide);
    return false;
  });
}

// The panels with every number at its longest, 11 characters, under each
// label the game has. The names are the game's own, the only ones it shows: a
// name field holds 49 characters, and a gun named with as many would make its
// row 113 columns wide here.
TEST(duel_screen_budget, PanelsWithTheLongestNumbersAreAtMost73ColumnsWide) {
  constexpr std::int32_t longest = int_min;  // "-2147483648"
  gun carried = game_gun();
  carried.ammo = longest;
  carried.magazine_size = longest;
  villager player = game_villager(&carried);
  player.hp = longest;
  player.max_hp = longest;
  player.mastery = longest;
  player.medicine = longest;
  demon opponent = game_demon();
  opponent.damage = longest;
  opponent.hp = longest;
  opponent.max_hp = longest;
  const std::uint32_t categories[] = {PARASITE, THREAT, NIGHTMARE, CALAMITY, TOM_NOOK, 0};
  for (const distance_type distance : {CLOSE, NEAR, FAR}) {
    for (const std::uint32_t category : categories) {
      player.distance = distance;
      opponent.range = distance;
      opponent.category = static_cast<demon_category>(category);
      const std::string shown = output_of([&] {
        pp_villager(&player);
        pp_demon(&opponent);
      });
      // A capture that failed shows neither fighter's name.
      ASSERT_NE(shown.find(player.name), std::string::npos) << shown;
      ASSERT_NE(shown.find(opponent.name), std::string::npos) << shown;
      for (const shown_row& row : rows_of(shown)) {
        EXPECT_LE(columns_of(row.text), panel_columns)
            << "distance " << distance << ", category " << category << quoted(row);
      }
    }
  }
}

}  // namespace
