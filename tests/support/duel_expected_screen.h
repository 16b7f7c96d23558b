// The screen a player should see, built by hand from the game's rules: the
// control sequences, and the two status panels from the values they display.
// Defaults are the values at the start of a game.
#ifndef TESTS_SUPPORT_DUEL_EXPECTED_SCREEN_H
#define TESTS_SUPPORT_DUEL_EXPECTED_SCREEN_H

#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

inline constexpr std::string_view clear = "\033[2J\033[1;1H";  // erase all, cursor home
inline constexpr std::string_view blue = "\033[34m";           // the villager's half
inline constexpr std::string_view red = "\033[31m";            // the demon's half
inline constexpr std::string_view reset = "\033[0m";           // default rendering
inline constexpr std::string_view prompt = "> ";
inline constexpr std::string_view no_such_action = "\033[35mNo such action\n\033[0m";

struct villager_shown {
  std::string_view name = "Isabelle";
  std::int32_t hp = 50;
  std::int32_t max_hp = 50;
  std::string_view gun = "BFG";
  std::int32_t ammo = 16;
  std::int32_t magazine = 16;
  std::int32_t mastery = 1;
  std::int32_t medicine = 10;
  std::string_view distance = "Near";
};

struct demon_shown {
  std::string_view name = "Cyberdemon";
  std::string_view category = "Nightmare";
  std::int32_t damage = 15;
  std::string_view range = "Close";
  std::int32_t hp = 120;
  std::int32_t max_hp = 120;
};

// Both headings have 29 '=' on each side of the title.
inline std::string heading(std::string_view title) {
  const std::string bar(29, '=');
  return bar + " " + std::string(title) + " " + bar + "\n";
}

inline std::string villager_panel(const villager_shown& shown) {
  using std::to_string;
  return heading("Villager info") + "Name: " + std::string(shown.name) + "\n" +
         "HP: " + to_string(shown.hp) + "/" + to_string(shown.max_hp) + "\n" +
         "Gun: " + std::string(shown.gun) + " | Magazine: " + to_string(shown.ammo) + "/" +
         to_string(shown.magazine) + " | Mastery: " + to_string(shown.mastery) + "\n" +
         "Medicine: " + to_string(shown.medicine) + "/10\n" +
         "Distance: " + std::string(shown.distance) + "\n";
}

inline std::string demon_panel(const demon_shown& shown) {
  using std::to_string;
  return heading("Demon info") + "Name: " + std::string(shown.name) +
         " | Category: " + std::string(shown.category) + "\n" +
         "Base damage: " + to_string(shown.damage) + " | Range: " + std::string(shown.range) +
         "\n" + "HP: " + to_string(shown.hp) + "/" + to_string(shown.max_hp) + "\n";
}

// The villager panel above the demon panel, as drawn after every turn.
inline std::string panels(const villager_shown& villager, const demon_shown& demon) {
  return villager_panel(villager) + demon_panel(demon);
}

// The demon's move when it is out of reach.
inline constexpr std::string_view chase = "The demon Cyberdemon is chasing you.\n";

// The villager's reload. It has no line end: the demon's message follows it
// on the same row.
inline constexpr std::string_view reloaded = "You reload your gun";

// The cleared screen with both fighters as they start.
inline std::string start() { return std::string(clear) + panels({}, {}); }

// The villager's half: the cleared screen, then what it said in blue, and the
// colour reset.
inline std::string villager_half(std::string_view said) {
  return std::string(clear) + std::string(blue) + std::string(said) + std::string(reset);
}

// The demon's half, in red.
inline std::string demon_half(std::string_view said) {
  return std::string(red) + std::string(said) + std::string(reset);
}

// A turn after which the fight goes on: panels, then the prompt.
inline std::string turn(std::string_view villager_said, std::string_view demon_said,
                        const villager_shown& villager, const demon_shown& demon) {
  return villager_half(villager_said) + demon_half(demon_said) + panels(villager, demon) +
         std::string(prompt);
}

// A turn in which the villager's action fells the demon: the demon never acts.
inline std::string won(std::string_view villager_said, const villager_shown& villager,
                       const demon_shown& demon) {
  return villager_half(villager_said) + panels(villager, demon);
}

// A turn in which the demon fells the villager: the final panels, no prompt.
inline std::string lost(std::string_view villager_said, std::string_view demon_said,
                        const villager_shown& villager, const demon_shown& demon) {
  return villager_half(villager_said) + demon_half(demon_said) + panels(villager, demon);
}

}  // namespace screen

#endif  // TESTS_SUPPORT_DUEL_EXPECTED_SCREEN_H
