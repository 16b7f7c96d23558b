// Insect records and the animals that wrap them.
#include "animals.h"
#include "memory.h"

insect* insect_init(const char* species, std::size_t size, std::int32_t can_fly,
                    std::int32_t can_swim) {
  if (species == nullptr) {
    return nullptr;
  }
  char* species_copy = nullptr;
  auto* const made =
      static_cast<insect*>(animals_allocate_with_text(sizeof(insect), species, species_copy));
  if (made == nullptr) {
    return nullptr;
  }
  made->species = species_copy;
  made->size = size;
  made->can_fly = can_fly;
  made->can_swim = can_swim;
  return made;
}

void free_insect(insect* insect) {
  if (insect == nullptr) {
    return;
  }
  // Reversing these two releases would read the species pointer out of freed memory.
  animals_release(insect->species);
  animals_release(insect);
}

animal* animal_from_insect(const char* color, insect* insect) {
  if (color == nullptr || insect == nullptr) {
    return nullptr;
  }
  char* color_copy = nullptr;
  auto* const made =
      static_cast<animal*>(animals_allocate_with_text(sizeof(animal), color, color_copy));
  if (made == nullptr) {
    return nullptr;  // the insect stays with the caller
  }
  made->color = color_copy;
  made->type = INSECT;
  made->animal.insect = insect;  // from here on the animal owns the insect
  return made;
}
