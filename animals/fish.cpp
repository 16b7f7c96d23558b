// Fish records and the animals that wrap them.
#include "animals.h"
#include "memory.h"

fish* fish_init(const char* species, std::int32_t speed, std::size_t size,
                std::int32_t fresh_water) {
  if (species == nullptr) {
    return nullptr;
  }
  char* species_copy = nullptr;
  auto* const made =
      static_cast<fish*>(animals_allocate_with_text(sizeof(fish), species, species_copy));
  if (made == nullptr) {
    return nullptr;
  }
  made->species = species_copy;
  made->swimming_speed = speed;
  made->size = size;
  made->lives_in_fresh_water = fresh_water;
  return made;
}

void free_fish(fish* fish) {
  if (fish == nullptr) {
    return;
  }
  // The text goes first because its pointer is read from the record that the next call releases.
  animals_release(fish->species);
  animals_release(fish);
}

animal* animal_from_fish(const char* color, fish* fish) {
  if (color == nullptr || fish == nullptr) {
    return nullptr;
  }
  char* color_copy = nullptr;
  auto* const made =
      static_cast<animal*>(animals_allocate_with_text(sizeof(animal), color, color_copy));
  if (made == nullptr) {
    return nullptr;  // the fish stays with the caller
  }
  made->color = color_copy;
  made->type = FISH;
  made->animal.fish = fish;  // from here on the animal owns the fish
  return made;
}
