// The animal collection's heap for the fuzzer: the counting heap that fails on request, with
// room for blocks of at most 1 MiB. A larger request fails as it does on a machine out of
// memory, so the fuzzer may ask for any capacity and each input stays quick. The sanitizer's
// allocator would refuse only what it cannot meet at all (more than 1 TiB, or more than the
// machine has) and hand out the rest for real: libFuzzer counts any single block above its
// malloc limit (by default its RSS limit, 2 GiB) as running out of memory and stops with a
// false finding, and smaller large blocks cost real memory and time, seconds for one input
// that asks for a few dozen vectors of 512 MiB.
#include <cstddef>

#include "failing_allocation.h"
#include "memory.h"

namespace {

constexpr std::size_t largest_block = std::size_t{1} << 20;

}  // namespace

void* animals_allocate(std::size_t bytes) {
  return bytes > largest_block ? nullptr : counted_allocate(bytes);
}

void* animals_reallocate(void* block, std::size_t bytes) {
  return bytes > largest_block ? nullptr : counted_reallocate(block, bytes);
}

void animals_release(void* block) { counted_release(block); }
