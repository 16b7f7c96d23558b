// The animal collection's heap, as the tests see it: counted, and failing on
// request.
#include "failing_allocation.h"
#include "memory.h"

void* animals_allocate(std::size_t bytes) { return counted_allocate(bytes); }

void* animals_reallocate(void* block, std::size_t bytes) {
  return counted_reallocate(block, bytes);
}

void animals_release(void* block) { counted_release(block); }
