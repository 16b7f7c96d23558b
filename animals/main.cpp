// The demonstration: a green trout is stored in a vector, and destroying the
// vector writes the trout's species twice on the way out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "animals.h"
#include "vector.h"

namespace {

// A green trout, or nullptr with nothing left allocated.
[[nodiscard]] animal* make_trout() {
  fish* const trout = fish_init("Trout", 8, 4, 1);
  animal* const wrapped = animal_from_fish("Green", trout);
  if (wrapped == nullptr) {
    free_fish(trout);  // never wrapped, so still ours
  }
  return wrapped;
}

[[nodiscard]] int out_of_memory() {
  std::fputs("animals: out of memory\n", stderr);
  return EXIT_FAILURE;
}

// Hands over the pending lines and gives the exit status: 0, or 1 after
// telling standard error why standard output could not be written, since a
// demonstration whose lines never arrived did not succeed.
[[nodiscard]] int finish_output() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return EXIT_SUCCESS;
  }
  const int reason = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "animals: write error: %s\n", std::strerror(reason));
  return EXIT_FAILURE;
}

}  // namespace

int main() {
  vector* v = vector_init(5);
  if (v == nullptr) {
    return out_of_memory();
  }
  animal* const trout = make_trout();
  if (trout == nullptr) {
    vector_destroy(v);  // still empty, so it writes nothing
    return out_of_memory();
  }
  vector* const stored = vector_append(v, trout);
  if (stored == nullptr) {
    // Not reached: an empty vector with room for five takes its first animal
    // without growing. Were it refused, the trout would still be ours.
    free_animal(trout);
    vector_destroy(v);
    return out_of_memory();
  }
  v = stored;
  // Cleared before the first line, so that a failed write's reason is the one
  // reported, not something left over from start-up.
  errno = 0;
  vector_destroy(v);
  return finish_output();
}
