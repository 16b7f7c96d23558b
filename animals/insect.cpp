// Insect records and the animals that wrap them.
#include "animals.h"
#include "memory.h"

insect* insect_init(const char* species, std::size_t size, std::int32_t can_fly,
                    std::int32_t can_swim) {
  if (species == nullptr) {
    return nullptr;
  }
  auto* const made = animals_allocate_with_text(&insect::species, species);
  if (made == nullptr) {
    return nullptr;
  }
  made->size = size;
  made->can_fly = can_fly;
  made->can_swim = can_swim;
  return made;
}

void free_insect(insect* insect) {
  if (insect == nullptr) {
    return;
  }
  animals_release(insect->species);
  animals_release(insect);
}

animal* animal_from_insect(const char* color, insect* insect) {
  if (color == nullptr || insect == nullptr) {
    return nullptr;
  }
  auto* const made = animals_allocate_with_text(&animal::color, color);
  if (made == nullptr) {
    return nullptr;  // the insect stays with the caller
  }
  made->type = INSECT;
  made->animal.insect = insect;  // from here on the animal owns the insect
  return made;
}
