// Where the animal records get their memory. The program, the heap-exhaustion
// test and the benchmarks link memory.cpp, which is the platform's heap; the
// unit tests link a stand-in that can be told to fail a chosen allocation, to
// prove that every failing call loses nothing. The program and every test run
// under AddressSanitizer, whose allocator then serves both;
// address_sanitizer_options.cpp has it give nullptr, as promised below, for a
// request it cannot meet, where by default it would end the process. Only the
// benchmark's plain build, vector_benchmark_plain, has no sanitizer.
#ifndef ANIMALS_MEMORY_H
#define ANIMALS_MEMORY_H

#include <cstddef>
#include <cstring>

// Room for `bytes` bytes, or nullptr when memory runs out.
[[nodiscard]] void* animals_allocate(std::size_t bytes);
// The platform's re-allocation: the block grown or shrunk to `bytes`, perhaps
// moved; nullptr when memory runs out, and the old block is then untouched.
[[nodiscard]] void* animals_reallocate(void* block, std::size_t bytes);
// Gives back what the two above handed out. Accepts nullptr.
void animals_release(void* block);

// A private copy of `text`, terminator included, taken from the same heap; nullptr
// when memory runs out. Records keep such copies so that no text is ever shared
// with the caller.
[[nodiscard]] inline char* animals_copy_text(const char* text) {
  const std::size_t bytes = std::strlen(text) + 1;
  auto* const copy = static_cast<char*>(animals_allocate(bytes));
  if (copy == nullptr) {
    return nullptr;
  }
  std::memcpy(copy, text, bytes);
  return copy;
}

// A new record whose text field (a species or a colour) holds a private copy
// of `text`; its other fields are left for the caller to set. nullptr, with
// nothing left allocated, when memory runs out.
template <typename Record>
[[nodiscard]] Record* animals_allocate_with_text(char* Record::*field, const char* text) {
  auto* const made = static_cast<Record*>(animals_allocate(sizeof(Record)));
  if (made == nullptr) {
    return nullptr;
  }
  made->*field = animals_copy_text(text);
  if (made->*field == nullptr) {
    animals_release(made);
    return nullptr;
  }
  return made;
}

#endif  // ANIMALS_MEMORY_H
