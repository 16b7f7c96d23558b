// The vector of animals, and the release of one animal with its species lines.
#include "vector.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "memory.h"

namespace {

// An entry is a reference to an animal, not an animal.
constexpr std::size_t entry_size = sizeof(animal*);  // NOLINT(bugprone-sizeof-expression)

// The most entries whose byte size the size type can still express.
constexpr std::size_t most_entries = SIZE_MAX / entry_size;

// Doubling keeps a run of appends cheap; an empty vector first gets room for
// one. A capacity too large to double asks for one that vector_resize refuses.
[[nodiscard]] std::size_t grown_capacity(std::size_t capacity) {
  if (capacity == 0) {
    return 1;
  }
  return capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity;
}

// The species of whichever record the animal wraps, read before its kind is
// known. Both records are standard-layout and begin with `species`, so the
// record's address is also that of its species field; going through that
// address names no union member that might not be the active one.
[[nodiscard]] const char* wrapped_species(const animal* animal) {
  static_assert(std::is_standard_layout_v<fish> && offsetof(fish, species) == 0);
  static_assert(std::is_standard_layout_v<insect> && offsetof(insect, species) == 0);
  void* const record = std::bit_cast<void*>(animal->animal);
  return *static_cast<char* const*>(record);
}

void write_line(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

}  // namespace

vector* vector_init(std::size_t n) {
  auto* const made = static_cast<vector*>(animals_allocate(sizeof(vector)));
  if (made == nullptr) {
    return nullptr;
  }
  made->animal = nullptr;
  made->size = 0;
  made->capacity = 0;
  if (vector_resize(made, n) == nullptr) {
    animals_release(made);
    return nullptr;
  }
  return made;
}

void vector_destroy(vector* v) {
  if (v == nullptr) {
    return;
  }
  for (std::size_t i = 0; v->animal != nullptr && i < v->size; ++i) {
    free_animal(v->animal[i]);
  }
  animals_release(v->animal);
  animals_release(v);
}

vector* vector_resize(vector* v, std::size_t new_capacity) {
  if (v == nullptr || new_capacity < v->size || new_capacity > most_entries) {
    return nullptr;
  }
  if (new_capacity == 0) {
    // Re-allocating to no bytes may or may not release the block, so an empty
    // vector gives its array back itself and keeps none.
    animals_release(v->animal);
    v->animal = nullptr;
    v->capacity = 0;
    return v;
  }
  void* const moved = animals_reallocate(v->animal, new_capacity * entry_size);
  if (moved == nullptr) {
    return nullptr;  // the old array, its entries and the capacity are all still there
  }
  v->animal = static_cast<animal**>(moved);
  v->capacity = new_capacity;
  return v;
}

vector* vector_append(vector* v, animal* animal) {
  if (v == nullptr || animal == nullptr) {
    return nullptr;
  }
  if (v->size >= v->capacity && vector_resize(v, grown_capacity(v->capacity)) == nullptr) {
    return nullptr;  // the animal stays with the caller
  }
  v->animal[v->size] = animal;
  ++v->size;
  return v;
}

void free_animal(animal* animal) {
  if (animal == nullptr) {
    return;
  }
  const char* const species = wrapped_species(animal);
  write_line(species);
  write_line(species);
  if (animal->type == INSECT) {
    free_insect(animal->animal.insect);
  } else if (animal->type == FISH) {
    free_fish(animal->animal.fish);
  }
  animals_release(animal->color);
  animals_release(animal);
}
