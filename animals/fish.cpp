// Fish records and the animals that wrap them.
#include "animals.h"
#include "memory.h"

fish* fish_init(const char* species, std::int32_t speed, std::size_t size,
                std::int32_t fresh_water) {
  if (species == nullptr) {
    return nullptr;
  }
  auto* const made = animals_allocate_with_text(&fish::species, species);
  if (made == nullptr) {
    return nullptr;
  }
  made->swimming_speed = speed;
  made->size = size;
  made->lives_in_fresh_water = fresh_water;
  return made;
}

void free_fish(fish* fish) {
  if (fish == nullptr) {
    return;
  }
  animals_release(fish->species);
  animals_release(fish);
}

animal* animal_from_fish(const char* color, fish* fish) {
  if (color == nullptr || fish == nullptr) {
    return nullptr;
  }
  auto* const made = animals_allocate_with_text(&animal::color, color);
  if (made == nullptr) {
    return nullptr;  // the fish stays with the caller
  }
  made->type = FISH;
  made->animal.fish = fish;  // from here on the animal owns the fish
  return made;
}
