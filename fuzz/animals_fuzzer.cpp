// Plays arbitrary sequences of record and vector operations on the animal collection, with
// allocations failing at chosen points, and keeps its own account of who owns each record:
// every record the operations hand back must end up released exactly once, a refused call
// must leave the caller's records as they were and keep no memory, and at the end the heap
// must hold exactly what it held before the input.
//
// Input layout: a sequence of operations, each one byte that picks it followed by its
// arguments (little-endian numbers; every read past the end gives zeros). A text is one
// length byte (255 for an absent text) and that many bytes. A record argument is one byte
// that picks a held record, or no record when it points past the last one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "animals.h"
#include "failing_allocation.h"
#include "fuzz_input.h"
#include "vector.h"

namespace {

constexpr std::uint8_t absent_text = 255;
constexpr std::size_t most_entries = std::numeric_limits<std::size_t>::max() / sizeof(animal*);
constexpr std::size_t most_held = 64;  // records of one kind the harness keeps at a time

// A text as a caller holds it: in a block of its own, released right after the call, so a
// record that kept the caller's text instead of a copy is caught reading released memory.
struct caller_text {
  std::unique_ptr<char[]> bytes;  // absent for an absent text
  std::string expected;           // what a copy must read: up to the first zero byte
};

[[nodiscard]] caller_text read_text(reader& in) {
  const std::uint8_t length = read_byte(in);
  if (length == absent_text) {
    return {};
  }
  const std::size_t taken = length < in.size ? length : in.size;
  caller_text text{std::make_unique<char[]>(taken + 1), {}};
  std::memcpy(text.bytes.get(), in.data, taken);
  text.bytes[taken] = '\0';
  text.expected = text.bytes.get();
  in.data += taken;
  in.size -= taken;
  return text;
}

// The harness's account of what it owns.
struct held_fish {
  fish* record;
  std::string species;
};

struct held_insect {
  insect* record;
  std::string species;
};

struct held_animal {
  animal* record;
  animal_type kind;  // what it was made as, whatever its tag says now
  void* inner;
  std::string species;
  std::string color;
  bool retagged;  // its tag names neither kind, so releasing it leaves the inner record
};

struct held_vector {
  vector* record;
  std::vector<held_animal> entries;  // what the vector owns, in entry order
};

struct holdings {
  std::vector<held_fish> fishes;
  std::vector<held_insect> insects;
  std::vector<held_animal> animals;
  std::vector<held_vector> vectors;
};

// Picks a held record by index, or gives the count for "none".
template <typename Held>
[[nodiscard]] std::size_t pick(reader& in, const std::vector<Held>& held) {
  const std::size_t choice = read_byte(in);
  return choice < held.size() ? choice : held.size();
}

// A call that is refused, or given an absent argument, keeps no memory.
struct heap_mark {
  std::size_t held;
};

[[nodiscard]] heap_mark mark_heap() { return {blocks_held()}; }

void expect_heap_unchanged(heap_mark mark, const char* what) {
  expect(blocks_held() == mark.held, what);
}

void expect_heap_grew(heap_mark mark, std::size_t blocks, const char* what) {
  expect(blocks_held() == mark.held + blocks, what);
}

void expect_text(const char* text, const std::string& copied) {
  expect(text != nullptr && copied == text, "a record's text differs from the one it was given");
}

[[nodiscard]] bool same_fish(const fish& a, const fish& b) {
  return a.species == b.species && a.swimming_speed == b.swimming_speed && a.size == b.size &&
         a.lives_in_fresh_water == b.lives_in_fresh_water;
}

[[nodiscard]] bool same_insect(const insect& a, const insect& b) {
  return a.species == b.species && a.size == b.size && a.can_fly == b.can_fly &&
         a.can_swim == b.can_swim;
}

void expect_vector(const held_vector& v) {
  const vector& record = *v.record;
  expect(record.size == v.entries.size(), "a vector's size differs from its appends");
  expect(record.size <= record.capacity, "a vector holds more entries than it has room for");
  for (std::size_t i = 0; i < v.entries.size(); ++i) {
    expect(record.animal[i] == v.entries[i].record, "a vector entry moved or changed");
  }
}

// Releases the inner record that a retagged animal leaves behind.
void release_left_inner(const held_animal& a) {
  if (!a.retagged) {
    return;
  }
  if (a.kind == FISH) {
    free_fish(static_cast<fish*>(a.inner));
  } else {
    free_insect(static_cast<insect*>(a.inner));
  }
}

void check_animal(const held_animal& a) {
  const animal& record = *a.record;
  expect_text(record.color, a.color);
  if (a.kind == FISH) {
    expect(record.animal.fish == a.inner, "an animal lost its fish");
    expect_text(record.animal.fish->species, a.species);
  } else {
    expect(record.animal.insect == a.inner, "an animal lost its insect");
    expect_text(record.animal.insect->species, a.species);
  }
}

void make_fish(holdings& h, reader& in) {
  const caller_text species = read_text(in);
  const std::int32_t speed = read_number(in);
  const std::size_t size = read_bytes(in, 8);
  const std::int32_t fresh_water = read_number(in);
  const heap_mark mark = mark_heap();
  fish* const made = fish_init(species.bytes.get(), speed, size, fresh_water);
  if (made == nullptr) {
    expect_heap_unchanged(mark, "a fish not made kept memory");
    return;
  }
  expect(species.bytes != nullptr, "a fish made without a species");
  expect_heap_grew(mark, 2, "a fish is its record and its species");
  expect(made->swimming_speed == speed && made->size == size &&
             made->lives_in_fresh_water == fresh_water,
         "a fish's values differ from those given");
  h.fishes.push_back({made, species.expected});
}

void make_insect(holdings& h, reader& in) {
  const caller_text species = read_text(in);
  const std::size_t size = read_bytes(in, 8);
  const std::int32_t can_fly = read_number(in);
  const std::int32_t can_swim = read_number(in);
  const heap_mark mark = mark_heap();
  insect* const made = insect_init(species.bytes.get(), size, can_fly, can_swim);
  if (made == nullptr) {
    expect_heap_unchanged(mark, "an insect not made kept memory");
    return;
  }
  expect(species.bytes != nullptr, "an insect made without a species");
  expect_heap_grew(mark, 2, "an insect is its record and its species");
  expect(made->size == size && made->can_fly == can_fly && made->can_swim == can_swim,
         "an insect's values differ from those given");
  h.insects.push_back({made, species.expected});
}

void wrap_fish(holdings& h, reader& in) {
  const caller_text color = read_text(in);
  const std::size_t chosen = pick(in, h.fishes);
  fish* const given = chosen < h.fishes.size() ? h.fishes[chosen].record : nullptr;
  const fish before = given != nullptr ? *given : fish{};
  const heap_mark mark = mark_heap();
  animal* const made = animal_from_fish(color.bytes.get(), given);
  if (made == nullptr) {
    expect_heap_unchanged(mark, "an animal not made kept memory");
    if (given != nullptr) {
      expect(same_fish(*given, before), "a refused fish was changed");
      expect_text(given->species, h.fishes[chosen].species);
    }
    return;
  }
  expect(color.bytes != nullptr && given != nullptr, "an animal made of an absent argument");
  expect_heap_grew(mark, 2, "an animal is its record and its colour");
  expect(made->type == FISH, "an animal of a fish is not tagged FISH");
  const held_animal wrapped{made, FISH, given, h.fishes[chosen].species, color.expected, false};
  check_animal(wrapped);
  h.animals.push_back(wrapped);
  h.fishes.erase(h.fishes.begin() + static_cast<std::ptrdiff_t>(chosen));
}

void wrap_insect(holdings& h, reader& in) {
  const caller_text color = read_text(in);
  const std::size_t chosen = pick(in, h.insects);
  insect* const given = chosen < h.insects.size() ? h.insects[chosen].record : nullptr;
  const insect before = given != nullptr ? *given : insect{};
  const heap_mark mark = mark_heap();
  animal* const made = animal_from_insect(color.bytes.get(), given);
  if (made == nullptr) {
    expect_heap_unchanged(mark, "an animal not made kept memory");
    if (given != nullptr) {
      expect(same_insect(*given, before), "a refused insect was changed");
      expect_text(given->species, h.insects[chosen].species);
    }
    return;
  }
  expect(color.bytes != nullptr && given != nullptr, "an animal made of an absent argument");
  expect_heap_grew(mark, 2, "an animal is its record and its colour");
  expect(made->type == INSECT, "an animal of an insect is not tagged INSECT");
  const held_animal wrapped{made, INSECT, given, h.insects[chosen].species, color.expected, false};
  check_animal(wrapped);
  h.animals.push_back(wrapped);
  h.insects.erase(h.insects.begin() + static_cast<std::ptrdiff_t>(chosen));
}

// Capacities: small ones, any 64-bit value, values around the most entries that can be
// addressed, and values around the vector's size.
[[nodiscard]] std::size_t read_capacity(reader& in, std::size_t size) {
  const std::uint8_t how = read_byte(in);
  const auto offset = static_cast<std::int8_t>(read_byte(in));
  switch (how % 4) {
    case 0:
      return static_cast<std::uint8_t>(offset);
    case 1:
      return read_bytes(in, 8);
    case 2:
      return most_entries + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset));
    default:
      return size + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset));
  }
}

void make_vector(holdings& h, reader& in) {
  const std::size_t capacity = read_capacity(in, 0);
  const heap_mark mark = mark_heap();
  vector* const made = vector_init(capacity);
  if (made == nullptr) {
    expect_heap_unchanged(mark, "a vector not made kept memory");
    return;
  }
  expect(capacity <= most_entries, "a vector made with room that cannot be addressed");
  expect(made->size == 0 && made->capacity == capacity, "a new vector's size or capacity");
  h.vectors.push_back({made, {}});
}

void resize(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.vectors);
  held_vector* const v = chosen < h.vectors.size() ? &h.vectors[chosen] : nullptr;
  const std::size_t capacity = read_capacity(in, v != nullptr ? v->entries.size() : 0);
  const vector before = v != nullptr ? *v->record : vector{};
  const heap_mark mark = mark_heap();
  vector* const result = vector_resize(v != nullptr ? v->record : nullptr, capacity);
  if (v == nullptr) {
    expect(result == nullptr, "an absent vector resized");
    expect_heap_unchanged(mark, "resizing an absent vector took memory");
    return;
  }
  if (result == nullptr) {
    const vector& after = *v->record;
    expect(after.animal == before.animal && after.size == before.size &&
               after.capacity == before.capacity,
           "a refused resize changed the vector");
    expect_heap_unchanged(mark, "a refused resize changed the heap");
  } else {
    expect(result == v->record, "resize gave another vector");
    expect(capacity >= before.size && capacity <= most_entries, "a resize that had to fail");
    expect(result->capacity == capacity, "resize did not set the capacity");
  }
  expect_vector(*v);
}

[[nodiscard]] std::size_t grown(std::size_t capacity) { return capacity == 0 ? 1 : 2 * capacity; }

// Appends a held animal, or none; gives whether the vector took it.
bool append(holdings& h, std::size_t vector_index, std::size_t animal_index) {
  held_vector* const v = vector_index < h.vectors.size() ? &h.vectors[vector_index] : nullptr;
  const bool animal_given = animal_index < h.animals.size();
  animal* const a = animal_given ? h.animals[animal_index].record : nullptr;
  const vector before = v != nullptr ? *v->record : vector{};
  const heap_mark mark = mark_heap();
  vector* const result = vector_append(v != nullptr ? v->record : nullptr, a);
  if (result == nullptr) {
    expect(v == nullptr || a == nullptr || before.size == before.capacity,
           "an append refused although there was room");
    if (v != nullptr) {
      const vector& after = *v->record;
      expect(after.animal == before.animal && after.size == before.size &&
                 after.capacity == before.capacity,
             "a refused append changed the vector");
      expect_vector(*v);
    }
    expect_heap_unchanged(mark, "a refused append changed the heap");
    return false;
  }
  expect(v != nullptr && a != nullptr, "an append of an absent argument");
  expect(result == v->record, "append gave another vector");
  const std::size_t capacity =
      before.size < before.capacity ? before.capacity : grown(before.capacity);
  expect(result->capacity == capacity, "append did not double a full vector");
  v->entries.push_back(h.animals[animal_index]);
  h.animals.erase(h.animals.begin() + static_cast<std::ptrdiff_t>(animal_index));
  expect_vector(*v);
  return true;
}

void append_move(holdings& h, reader& in) {
  const std::size_t vector_index = pick(in, h.vectors);
  const std::size_t animal_index = pick(in, h.animals);
  static_cast<void>(append(h, vector_index, animal_index));
}

// Fills a vector with new green fish, to reach the larger capacities.
void fill(holdings& h, reader& in) {
  const std::size_t vector_index = pick(in, h.vectors);
  const std::size_t count = read_byte(in) % 64;
  for (std::size_t i = 0; i < count && vector_index < h.vectors.size(); ++i) {
    fish* const f = fish_init("Trout", 8, 4, 1);
    animal* const a = animal_from_fish("Green", f);
    if (a == nullptr) {
      free_fish(f);
      return;
    }
    h.animals.push_back({a, FISH, f, "Trout", "Green", false});
    if (!append(h, vector_index, h.animals.size() - 1)) {
      return;
    }
  }
}

// A released animal takes its colour, its record, and its inner record unless retagged.
[[nodiscard]] std::size_t blocks_of(const held_animal& a) { return a.retagged ? 2 : 4; }

void release_animal(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.animals);
  if (chosen == h.animals.size()) {
    const heap_mark mark = mark_heap();
    free_animal(nullptr);
    expect_heap_unchanged(mark, "releasing an absent animal changed the heap");
    return;
  }
  const held_animal a = h.animals[chosen];
  h.animals.erase(h.animals.begin() + static_cast<std::ptrdiff_t>(chosen));
  check_animal(a);
  const heap_mark mark = mark_heap();
  free_animal(a.record);
  expect(blocks_held() + blocks_of(a) == mark.held, "free_animal released the wrong blocks");
  release_left_inner(a);
}

void release_fish(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.fishes);
  const heap_mark mark = mark_heap();
  if (chosen == h.fishes.size()) {
    free_fish(nullptr);
    expect_heap_unchanged(mark, "releasing an absent fish changed the heap");
    return;
  }
  expect_text(h.fishes[chosen].record->species, h.fishes[chosen].species);
  free_fish(h.fishes[chosen].record);
  h.fishes.erase(h.fishes.begin() + static_cast<std::ptrdiff_t>(chosen));
  expect(blocks_held() + 2 == mark.held, "free_fish released the wrong blocks");
}

void release_insect(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.insects);
  const heap_mark mark = mark_heap();
  if (chosen == h.insects.size()) {
    free_insect(nullptr);
    expect_heap_unchanged(mark, "releasing an absent insect changed the heap");
    return;
  }
  expect_text(h.insects[chosen].record->species, h.insects[chosen].species);
  free_insect(h.insects[chosen].record);
  h.insects.erase(h.insects.begin() + static_cast<std::ptrdiff_t>(chosen));
  expect(blocks_held() + 2 == mark.held, "free_insect released the wrong blocks");
}

void destroy(held_vector& v) {
  expect_vector(v);
  std::size_t blocks = 1;  // the vector record; its entry array, when it has one, besides
  for (const held_animal& a : v.entries) {
    check_animal(a);
    blocks += blocks_of(a);
  }
  const heap_mark mark = mark_heap();
  const bool has_array = v.record->animal != nullptr;
  vector_destroy(v.record);
  expect(blocks_held() + blocks + (has_array ? 1 : 0) == mark.held,
         "vector_destroy released the wrong blocks");
  for (const held_animal& a : v.entries) {
    release_left_inner(a);
  }
}

void destroy_move(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.vectors);
  if (chosen == h.vectors.size()) {
    const heap_mark mark = mark_heap();
    vector_destroy(nullptr);
    expect_heap_unchanged(mark, "destroying an absent vector changed the heap");
    return;
  }
  held_vector v = std::move(h.vectors[chosen]);
  h.vectors.erase(h.vectors.begin() + static_cast<std::ptrdiff_t>(chosen));
  destroy(v);
}

// Gives a held animal a tag that names neither kind, as a stray value would.
void retag(holdings& h, reader& in) {
  const std::size_t chosen = pick(in, h.animals);
  const std::uint32_t tag = static_cast<std::uint32_t>(read_bytes(in, 4)) | 2U;
  if (chosen < h.animals.size()) {
    h.animals[chosen].record->type = static_cast<animal_type>(tag);
    h.animals[chosen].retagged = true;
  }
}

void plan_failures(reader& in) {
  const std::uint8_t plan = read_byte(in);
  fail_allocation(plan >> 1U, (plan & 1U) != 0 ? failure_mode::keep_failing : failure_mode::once);
}

enum operation : std::uint8_t {
  make_fish_operation,
  make_insect_operation,
  wrap_fish_operation,
  wrap_insect_operation,
  make_vector_operation,
  append_operation,
  resize_operation,
  release_animal_operation,
  release_fish_operation,
  release_insect_operation,
  destroy_operation,
  plan_failures_operation,
  stop_failing_operation,
  retag_operation,
  fill_operation,
  operation_count,
};

void play(holdings& h, reader& in) {
  switch (read_byte(in) % operation_count) {
    case make_fish_operation:
      if (h.fishes.size() < most_held) {
        make_fish(h, in);
      }
      break;
    case make_insect_operation:
      if (h.insects.size() < most_held) {
        make_insect(h, in);
      }
      break;
    case wrap_fish_operation:
      wrap_fish(h, in);
      break;
    case wrap_insect_operation:
      wrap_insect(h, in);
      break;
    case make_vector_operation:
      if (h.vectors.size() < most_held) {
        make_vector(h, in);
      }
      break;
    case append_operation:
      append_move(h, in);
      break;
    case resize_operation:
      resize(h, in);
      break;
    case release_animal_operation:
      release_animal(h, in);
      break;
    case release_fish_operation:
      release_fish(h, in);
      break;
    case release_insect_operation:
      release_insect(h, in);
      break;
    case destroy_operation:
      destroy_move(h, in);
      break;
    case plan_failures_operation:
      plan_failures(in);
      break;
    case stop_failing_operation:
      stop_failing();
      break;
    case retag_operation:
      retag(h, in);
      break;
    case fill_operation:
      fill(h, in);
      break;
    default:
      break;
  }
}

// Everything still held goes back the way its owner releases it.
void release_everything(holdings& h) {
  for (held_vector& v : h.vectors) {
    destroy(v);
  }
  for (const held_animal& a : h.animals) {
    check_animal(a);
    free_animal(a.record);
    release_left_inner(a);
  }
  for (const held_fish& f : h.fishes) {
    free_fish(f.record);
  }
  for (const held_insect& i : h.insects) {
    free_insect(i.record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader in{data, size};
  const std::size_t held_at_start = blocks_held();
  holdings h;
  while (in.size > 0) {
    play(h, in);
  }
  stop_failing();
  release_everything(h);
  expect(blocks_held() == held_at_start, "memory still held after every record was released");
  return 0;
}
