// The duel between the villager and the demon: every record, enumeration and
// operation of the game, grouped by the module that defines them.
#ifndef DUEL_DUEL_H
#define DUEL_DUEL_H

#include <cstddef>
#include <cstdint>

// How far apart the two fighters stand. Every ordering comparison between two
// distances is unsigned, so a stray value is simply "farther than FAR".
enum distance_type : std::uint32_t {
  CLOSE = 0,
  NEAR = 1,
  FAR = 2,
};

// The demon's category; its number also multiplies the demon's base values.
enum demon_category : std::uint32_t {
  PARASITE = 1,
  THREAT = 2,
  NIGHTMARE = 3,
  CALAMITY = 4,
  TOM_NOOK = 5,
};

// Room for a name of at most 49 characters and its terminating zero byte.
inline constexpr std::size_t name_field_size = 50;

// Copies the first 49 characters of `name` (all of a shorter one) into a name
// field and terminates it, so nothing is ever written past the field.
inline void copy_name(char (&field)[name_field_size], const char* name) {
  std::size_t length = 0;
  while (length + 1 < name_field_size && name[length] != '\0') {
    field[length] = name[length];
    ++length;
  }
  field[length] = '\0';
}

struct gun {
  char name[name_field_size];  // what the villager calls the gun
  std::int32_t damage;         // damage of one hit, before mastery
  distance_type range;         // a shot reaches a demon of this range or closer
  std::int32_t magazine_size;  // rounds in a full magazine
  std::int32_t ammo;           // rounds left in the magazine
};

struct villager {
  char name[name_field_size];  // the player's name
  std::int32_t hp;             // current hit points; may fall below 0
  std::int32_t max_hp;         // hit points at creation; healing stops here
  struct gun* gun;             // owned; released with the villager
  std::int32_t mastery;        // bonus damage added to every hit
  std::int32_t medicine;       // doses held, 0 to 10
  distance_type distance;      // how far the demon stands
};

struct demon {
  demon_category category;     // also the multiplier of the base values
  char name[name_field_size];  // shown in every demon message
  std::int32_t damage;         // basic attack damage, category included
  distance_type range;         // farthest distance at which it attacks
  std::int32_t hp;             // current hit points; may pass max_hp or fall below 0
  std::int32_t max_hp;         // hit points at creation
};

// weapons.cpp

// A fully loaded gun named after the first 49 characters of `name`.
// Returns nullptr, allocating nothing, when `name` is absent or memory runs out.
[[nodiscard]] gun* init_gun(const char* name, std::int32_t damage, distance_type range,
                            std::int32_t magazine_size);
// Refills the magazine; writes nothing. Does nothing for an absent gun.
void reload(gun* gun);
// Releases a gun that no villager holds. Accepts nullptr.
void destroy_gun(gun* gun);

// villager.cpp

// A villager at full hit points with 10 doses, standing NEAR, owning `gun`
// (which may be absent). Returns nullptr, allocating nothing, when `name` is
// absent or memory runs out; the gun then still belongs to the caller.
[[nodiscard]] villager* init_villager(const char* name, std::int32_t hp, gun* gun,
                                      std::int32_t mastery);
// Releases the villager and its gun. Accepts nullptr.
void destroy_villager(villager* villager);
// Takes `amount` hit points away (a negative amount gives them back, up to
// max_hp) and writes "You died." whenever the villager is left at 0 or below.
void update_villager_hp(villager* villager, std::int32_t amount);
// Fires one round at the demon. The round is spent, but the demon is out of
// range, when either the villager's distance or the gun's range is below the
// demon's range. Writes the refusal, or the hit report after the demon's own
// kill message.
void shoot(villager* villager, demon* demon);
// Uses one dose to heal the current hit points plus a quarter of them, up to
// max_hp: at 43 hit points the message says "healed 53" and, at a max_hp of
// 50, 7 are gained. The message gives the amount before the cap.
void heal(villager* villager);
// Moves `step` towards the demon (+1) or away from it (-1); returns the
// distance afterwards, or 1 for an absent villager.
distance_type walk(villager* villager, std::int32_t step);
// Prepares one dose while fewer than 10 are held; returns the doses held
// afterwards, or 0 for an absent villager.
std::int32_t prepare_medicine(villager* villager);

// demon.cpp

// A demon whose damage and hit points are the base values times the category.
// Returns nullptr, allocating nothing, when `name` is absent or memory runs out.
[[nodiscard]] demon* init_demon(demon_category category, const char* name, std::int32_t base_hp,
                                std::int32_t base_damage, distance_type range);
// Releases the demon. Accepts nullptr.
void destroy_demon(demon* demon);
// Takes `amount` hit points away, with no cap at max_hp and no floor at 0
// (only the 32-bit limits, where the difference saturates), and writes the kill
// message whenever the demon is left at 0 or below.
void update_demon_hp(demon* demon, std::int32_t amount);
void chase(demon* demon, villager* villager);
void basic_attack(demon* demon, villager* villager);
void draining_attack(demon* demon, villager* villager);
void heavy_attack(demon* demon, villager* villager);
// The demon's turn: exactly one of the four moves above.
void demon_action(demon* demon, villager* villager);

// print.cpp

// The category's label, or nullptr for a value outside 1 to 5.
[[nodiscard]] const char* cat(demon_category category);
// The distance's label: "Close", "Near", and "Far" for every other value.
[[nodiscard]] const char* dist(distance_type distance);
// The six-line villager panel; nothing for nullptr. The villager must carry a gun.
void pp_villager(const villager* villager);
// The four-line demon panel; nothing for nullptr.
void pp_demon(const demon* demon);

// main.cpp

// Runs the first command of the table that equals `command` exactly, or writes
// the message for a command that matches none. Both fighters must be present.
void villager_action(villager* villager, demon* demon, const char* command);
// Whether the fight is over: true once either fighter is left at 0 hit points
// or fewer. Both fighters must be present.
[[nodiscard]] bool end_fight(const villager* villager, const demon* demon);

#endif  // DUEL_DUEL_H
