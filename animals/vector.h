// A growable array of animals that owns every animal put into it.
#ifndef ANIMALS_VECTOR_H
#define ANIMALS_VECTOR_H

#include <cstddef>

#include "animals.h"

struct vector {
  struct animal** animal;  // the entry array, owned; absent while capacity is 0
  std::size_t size;        // entries in use, in the order they were appended
  std::size_t capacity;    // entries the array has room for
};

// An empty vector with room for `n` animals; `n` may be 0. Returns nullptr,
// with nothing left allocated, when memory runs out or `n` entries cannot be
// addressed.
[[nodiscard]] vector* vector_init(std::size_t n);
// Gives the entry array room for `new_capacity` entries, keeping every entry.
// Returns `v`; nullptr, with nothing changed, when `v` is absent, when
// `new_capacity` is below `size` or cannot be addressed, or when memory runs
// out.
[[nodiscard]] vector* vector_resize(vector* v, std::size_t new_capacity);
// Stores `animal` after the last entry, first growing a full vector: its room
// doubles, and an empty one of capacity 0 gets room for one. Returns `v`,
// which then owns the animal; nullptr, with nothing
// changed and the animal still the caller's, when either is absent or the
// vector cannot grow.
[[nodiscard]] vector* vector_append(vector* v, animal* animal);
// Writes the animal's species twice, each as a line, then releases the animal
// and its colour text and, for a FISH or an INSECT, the wrapped record with
// its species text. For any other type tag the wrapped record is not released:
// nothing says which destructor would fit it, so it stays with whoever holds
// it. Accepts nullptr; a present animal must wrap a present record, whatever
// its tag, since the species is read through it.
void free_animal(animal* animal);
// Releases every animal in entry order, through free_animal, then the vector.
// Accepts nullptr.
void vector_destroy(vector* v);

#endif  // ANIMALS_VECTOR_H
