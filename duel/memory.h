// Where the game's records get their memory. The program links memory.cpp,
// which is the platform's heap; the tests link a stand-in that can be told to
// fail a chosen allocation, to prove every start-up path releases what it made.
#ifndef DUEL_MEMORY_H
#define DUEL_MEMORY_H

#include <cstddef>

// Room for `bytes` bytes, or nullptr when memory runs out.
[[nodiscard]] void* duel_allocate(std::size_t bytes);
// Gives back what duel_allocate handed out. Accepts nullptr.
void duel_release(void* block);

#endif  // DUEL_MEMORY_H
