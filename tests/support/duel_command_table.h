// The game's front end as the tests and the fuzz targets reach it: duel/main.cpp
// built with its entry point renamed (target duel_front_end), and its table of
// commands, the one list of the commands there is. Every other list of them is
// made from this one or checked against it by a test that names the command
// it lacks: the fuzz dictionaries and seeds are made from it at build time,
// and duel_command_lists_test holds the game of each command, the README's
// table and the manual page's Commands section to it.
#ifndef TESTS_SUPPORT_DUEL_COMMAND_TABLE_H
#define TESTS_SUPPORT_DUEL_COMMAND_TABLE_H

#include <span>
#include <string_view>

#include "duel.h"

// One entry of the table.
struct command_entry {
  std::string_view text;           // what the player types, exactly
  void (*run)(villager*, demon*);  // the villager's action it picks
};

// The entries in the table's order, which is the order they are searched in.
[[nodiscard]] std::span<const command_entry> command_table();

// The game's main: it plays a whole game on the process's standard input and
// output, and returns the exit status.
int duel_main();

#endif  // TESTS_SUPPORT_DUEL_COMMAND_TABLE_H
