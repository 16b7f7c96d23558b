// The animal record model: fish and insects, and the animal that wraps one of
// them under a type tag together with a colour.
#ifndef ANIMALS_ANIMALS_H
#define ANIMALS_ANIMALS_H

#include <cstddef>
#include <cstdint>

// Which kind of record an animal wraps.
enum animal_type : std::uint32_t {
  INSECT = 0,
  FISH = 1,
};

// Both records begin with `species`, so an animal's species can be read
// before its kind is known.
struct fish {
  char* species;                      // owned private copy of the species name
  std::int32_t swimming_speed;        // stored as given; no unit
  std::size_t size;                   // stored as given; no unit
  std::int32_t lives_in_fresh_water;  // flag, stored as given
};

struct insect {
  char* species;          // owned private copy of the species name
  std::size_t size;       // stored as given; no unit
  std::int32_t can_fly;   // flag, stored as given
  std::int32_t can_swim;  // flag, stored as given
};

// The wrapped record; the animal's `type` tells which member is valid.
union animals {
  struct insect* insect;
  struct fish* fish;
};

struct animal {
  animal_type type;      // kind of the wrapped record
  union animals animal;  // the wrapped record; owned for a FISH or an INSECT
  char* color;           // owned private copy of the colour
};

// fish.cpp

// A fish holding its own copy of `species`. Returns nullptr, allocating
// nothing, when `species` is absent or memory runs out.
[[nodiscard]] fish* fish_init(const char* species, std::int32_t speed, std::size_t size,
                              std::int32_t fresh_water);
// An animal of type FISH that owns `fish` and its own copy of `color`.
// Returns nullptr when either is absent or memory runs out; the fish then
// still belongs to the caller.
[[nodiscard]] animal* animal_from_fish(const char* color, fish* fish);
// Releases the fish and its species text. Accepts nullptr.
void free_fish(fish* fish);

// insect.cpp

// An insect holding its own copy of `species`. Returns nullptr, allocating
// nothing, when `species` is absent or memory runs out.
[[nodiscard]] insect* insect_init(const char* species, std::size_t size, std::int32_t can_fly,
                                  std::int32_t can_swim);
// An animal of type INSECT that owns `insect` and its own copy of `color`.
// Returns nullptr when either is absent or memory runs out; the insect then
// still belongs to the caller.
[[nodiscard]] animal* animal_from_insect(const char* color, insect* insect);
// Releases the insect and its species text. Accepts nullptr.
void free_insect(insect* insect);

#endif  // ANIMALS_ANIMALS_H
