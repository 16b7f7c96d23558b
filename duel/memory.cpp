/*
 * Forwards record allocation and release straight to malloc and free.
 */
#include "memory.h"

#include <cstdlib>

// The bytes come uninitialised, so callers must set each field.
void* duel_allocate(std::size_t bytes) { return std::malloc(bytes); }

void duel_release(void* block) { std::free(block); }
