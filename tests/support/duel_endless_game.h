// The moves of a game that lasts exactly as long as its input: stepping back
// for ever, the villager goes to Far, the demon chases it back to Near, and
// nobody is ever struck. Every turn writes the same screen.
#ifndef TESTS_SUPPORT_DUEL_ENDLESS_GAME_H
#define TESTS_SUPPORT_DUEL_ENDLESS_GAME_H

#include <cstddef>
#include <string>

// `turns` lines "s-", each with its line end.
[[nodiscard]] inline std::string endless_game(std::size_t turns) {
  std::string input;
  input.reserve(turns * 3);
  for (std::size_t i = 0; i < turns; ++i) {
    input += "s-\n";
  }
  return input;
}

#endif  // TESTS_SUPPORT_DUEL_ENDLESS_GAME_H
