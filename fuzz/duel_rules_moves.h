// The moves of the rules fuzzer, by the byte that picks each one (taken modulo move_count).
// The seeds are written in these numbers, the one made at build time from the table of
// commands (duel_command_lists.cpp) as well as the files in corpus/duel_rules/, so a new move
// goes last, before move_count, and no move changes its number.
#ifndef FUZZ_DUEL_RULES_MOVES_H
#define FUZZ_DUEL_RULES_MOVES_H

#include <cstdint>

enum rules_move : std::uint8_t {
  shoot_move,
  reload_move,
  heal_move,
  walk_move,
  prepare_move,
  command_move,  // a length byte, then that many bytes: a line for the command interpreter
  demon_turn_move,
  chase_move,
  basic_attack_move,
  draining_attack_move,
  heavy_attack_move,
  villager_update_move,
  demon_update_move,
  villager_panel_move,
  demon_panel_move,
  labels_move,
  move_count,
};

#endif  // FUZZ_DUEL_RULES_MOVES_H
