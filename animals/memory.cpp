/*
 * Forwards each request unchanged to the C heap, keeping no state between calls.
 */
#include "memory.h"

#include <cstdlib>

void* animals_allocate(std::size_t bytes) { return std::malloc(bytes); }

void* animals_reallocate(void* block, std::size_t bytes) { return std::realloc(block, bytes); }

void animals_release(void* block) { std::free(block); }
