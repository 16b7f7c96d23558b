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

// Room for a record of `bytes` bytes, then a private copy of `text`,
// terminator included, both from the same heap; records keep such copies so
// that no text is ever shared with the caller. Gives the record and puts the
// copy in `copy`; nullptr, with nothing left allocated and `copy` untouched,
// when memory runs out. The record's fields are left for the caller to set.
[[nodiscard]] inline void* animals_allocate_with_text(std::size_t bytes, const char* text,
                                                      char*& copy) {
  void* const record = animals_allocate(bytes);
  if (record == nullptr) {
    return nullptr;
  }
  const std::size_t text_bytes = std::strlen(text) + 1;
  auto* const text_copy = static_cast<char*>(animals_allocate(text_bytes));
  if (text_copy == nullptr) {
    animals_release(record);
    return nullptr;
  }
  std::memcpy(text_copy, text, text_bytes);
  copy = text_copy;
  return record;
}

#endif  // ANIMALS_MEMORY_H
