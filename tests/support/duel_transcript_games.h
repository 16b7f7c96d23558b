// What the player types in each whole game the transcript test plays. The
// screen budget test plays every one of them too, so that each screen a
// transcript shows is also measured against the 80x24 terminal the game is
// made for: a game added here is measured with no more work.
#ifndef TESTS_SUPPORT_DUEL_TRANSCRIPT_GAMES_H
#define TESTS_SUPPORT_DUEL_TRANSCRIPT_GAMES_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "duel_endless_game.h"
#include "wait_deadline.h"

namespace games {

using namespace std::string_view_literals;

inline constexpr std::string_view empty_input;
inline constexpr std::string_view one_empty_line = "\n";
inline constexpr std::string_view three_empty_lines = "\n\n\n";
inline constexpr std::string_view three_shots = "a\na\na\n";
inline constexpr std::string_view shots_and_a_reload = "a\na\nr\na\n";
inline constexpr std::string_view fall_at_zero = "z+\nh\na\n";
inline constexpr std::string_view stand_on_at_one = "a\nr\nr\nh\nr\na\nr\n";
inline constexpr std::string_view reload_first = "r\n";
inline constexpr std::string_view reload_before_a_heavy_attack = "\nr\n";
// A prepare refused at full and one taken, a step back the demon follows, a
// reload, a heal and a step refused at Close, in one fight.
inline constexpr std::string_view refusals_and_refills = "p\na\ns-\nr\nh\np\nz+\n";
inline constexpr std::string_view back_and_forth = "s-\ns-\nz+\n";
// Each one line that comes close to a command and matches none.
inline constexpr std::string_view near_misses[] = {"a \n",  "A\n", " a\n",        "a\r\n", "aa\n",
                                                   "z+ \n", "s\n", "a\xc2\xa0\n", "\xff\n"};
inline const std::string line_of_2000 = std::string(2000, 'a') + "\n";
inline const std::string line_of_1024_ending_in_a = std::string(1024, 'a') + "\n";
inline const std::string line_of_1023 = std::string(1023, 'a') + "\n";
inline constexpr std::string_view zero_bytes[] = {"a\0junk\n"sv, "\0a\n"sv, "a\0\na\n"sv};
inline constexpr std::string_view last_lines_without_a_line_end[] = {"a", "s-\nr"};
// Many times what a pipe holds, in the input and in the output. Played in
// milliseconds, but in seconds under strace -f or a sanitizer, and in tens of
// seconds under strace on a machine with twice as many busy processes as
// processors, where each of its 20,000 writes waits for the tracer to be
// scheduled: so its run has a time limit of its own, still within a minute.
inline constexpr std::size_t endless_turns = 200000;
inline constexpr std::chrono::milliseconds endless_game_limit = 10 * wait_deadline;
inline constexpr std::string_view input_ending_mid_fight = "r\nh\n";

// The game of one command: it starts afresh and ends with the command, where
// its action shows on the screen.
struct command_game {
  std::string_view command;  // an entry of the game's table of commands
  std::string_view input;    // what the player types; its last line is `command`
};

// One game for each command of the table, each on its own, so that a command
// added is a game added and no other game changes. Each row says what its
// screen shows.
inline constexpr command_game every_command[] = {
    {"a", "a\n"},     // a shot that hits
    {"r", "a\nr\n"},  // a shot, then the magazine full again
    {"h", "h\n"},     // a dose used
    {"z+", "z+\n"},   // Close, where the demon strikes
    {"s-", "s-\n"},   // Far, from where the demon chases her back to Near
    {"p", "h\np\n"},  // a dose used, then one prepared
};

struct named_game {
  std::string name;   // the name above, with the index of an entry of a list
                      // or the command of a command game
  std::string input;  // what the player types
  std::chrono::milliseconds time_limit = wait_deadline;  // for its run
};

// Every game above.
[[nodiscard]] inline std::vector<named_game> every_game() {
  std::vector<named_game> every = {
      {"empty_input", std::string(empty_input)},
      {"one_empty_line", std::string(one_empty_line)},
      {"three_empty_lines", std::string(three_empty_lines)},
      {"three_shots", std::string(three_shots)},
      {"shots_and_a_reload", std::string(shots_and_a_reload)},
      {"fall_at_zero", std::string(fall_at_zero)},
      {"stand_on_at_one", std::string(stand_on_at_one)},
      {"reload_first", std::string(reload_first)},
      {"reload_before_a_heavy_attack", std::string(reload_before_a_heavy_attack)},
      {"refusals_and_refills", std::string(refusals_and_refills)},
      {"back_and_forth", std::string(back_and_forth)},
      {"line_of_2000", line_of_2000},
      {"line_of_1024_ending_in_a", line_of_1024_ending_in_a},
      {"line_of_1023", line_of_1023},
      {"endless_game", endless_game(endless_turns), endless_game_limit},
      {"input_ending_mid_fight", std::string(input_ending_mid_fight)},
  };
  const auto add_list = [&every](std::string_view name, const auto& list) {
    std::size_t index = 0;
    for (const std::string_view input : list) {
      every.push_back(
          {std::string(name) + "[" + std::to_string(index++) + "]", std::string(input)});
    }
  };
  add_list("near_misses", near_misses);
  add_list("zero_bytes", zero_bytes);
  add_list("last_lines_without_a_line_end", last_lines_without_a_line_end);
  for (const command_game& game : every_command) {
    every.push_back({"every_command[" + std::string(game.command) + "]", std::string(game.input)});
  }
  return every;
}

}  // namespace games

#endif  // TESTS_SUPPORT_DUEL_TRANSCRIPT_GAMES_H
