// The game's heap, as the tests see it: counted, and failing on request.
#include "failing_allocation.h"
#include "memory.h"

void* duel_allocate(std::size_t bytes) { return counted_allocate(bytes); }

void duel_release(void* block) { counted_release(block); }
