// The animal collection's heap for the fuzzer: the counting heap that fails on request, with
// room for blocks of at most 1 MiB. A larger request fails as it does on a machine out of
// memory, so the fuzzer may ask for any capacity without the sanitizer's allocator ending the
// run over a request that no machine could meet.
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
