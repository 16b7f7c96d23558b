// Builds a gun, a villager and a demon from arbitrary values taken from the input, then plays
// an arbitrary sequence of moves on them and checks after every move what the rules promise
// whatever the values: no wrap-around of hit points, medicine and ammunition within their
// bounds, fields that never change after creation, and every record given back at the end.
//
// Input layout (little-endian; every read past the end gives zeros):
//   byte     allocation plan: bits 0-1 pick which allocation fails (0 for none), bit 2 keeps
//            every later one failing too
//   gun      name, damage (4 bytes), range (4), magazine size (4)
//   villager name, hit points (4), mastery (4), bit 0 of one byte: carries no gun
//   demon    category (4), name, base hit points (4), base damage (4), range (4)
//   then moves: one byte picks the move (duel_rules_moves.h), followed by its arguments
// A name is one length byte (255 for an absent name) and that many bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "duel.h"
#include "duel_command_table.h"
#include "duel_rules_moves.h"
#include "failing_allocation.h"
#include "fuzz_input.h"

namespace {

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t medicine_limit = 10;
constexpr std::uint8_t absent_name = 255;

struct name_text {
  bool present;
  std::string text;  // may hold zero bytes; the game sees it up to the first one
};

[[nodiscard]] name_text read_name(reader& in) {
  const std::uint8_t length = read_byte(in);
  if (length == absent_name) {
    return {false, {}};
  }
  const std::size_t taken = length < in.size ? length : in.size;
  name_text name{true, std::string(reinterpret_cast<const char*>(in.data), taken)};
  in.data += taken;
  in.size -= taken;
  return name;
}

[[nodiscard]] const char* name_pointer(const name_text& name) {
  return name.present ? name.text.c_str() : nullptr;
}

// A name field holds the first 49 characters of the name it was given, terminated.
void expect_name_copied(const char (&field)[name_field_size], const name_text& name) {
  expect(std::memchr(field, '\0', name_field_size) != nullptr, "name field not terminated");
  std::string_view given(name.text.c_str());
  if (given.size() > name_field_size - 1) {
    given = given.substr(0, name_field_size - 1);
  }
  expect(std::string_view(field) == given, "name field differs from the name given");
}

// The rules' arithmetic, worked out in 64 bits and cut to the 32-bit range.
[[nodiscard]] std::int32_t clamp(std::int64_t value) {
  if (value < int_min) {
    return int_min;
  }
  if (value > int_max) {
    return int_max;
  }
  return static_cast<std::int32_t>(value);
}

// Everything a move may change, with zeros for an absent record.
struct numbers {
  std::int32_t villager_hp;
  std::int32_t medicine;
  std::uint32_t distance;
  std::int32_t ammo;
  std::int32_t demon_hp;

  bool operator==(const numbers&) const = default;
};

struct scene {
  gun* gun;
  villager* villager;
  demon* demon;
  struct gun gun_at_start;
  struct villager villager_at_start;
  struct demon demon_at_start;
};

[[nodiscard]] numbers read_numbers(const scene& s) {
  numbers now{};
  if (s.villager != nullptr) {
    now.villager_hp = s.villager->hp;
    now.medicine = s.villager->medicine;
    now.distance = s.villager->distance;
  }
  if (s.gun != nullptr) {
    now.ammo = s.gun->ammo;
  }
  if (s.demon != nullptr) {
    now.demon_hp = s.demon->hp;
  }
  return now;
}

// What must hold after any move, however the values were chosen.
void expect_sound(const scene& s) {
  if (s.villager != nullptr) {
    const villager& v = *s.villager;
    const villager& start = s.villager_at_start;
    expect(std::memcmp(v.name, start.name, name_field_size) == 0, "villager name changed");
    expect(v.max_hp == start.max_hp, "villager max_hp changed");
    expect(v.gun == start.gun, "villager gun replaced");
    expect(v.mastery == start.mastery, "villager mastery changed");
    expect(v.hp <= v.max_hp, "villager hp above max_hp");
    expect(v.medicine >= 0 && v.medicine <= medicine_limit, "medicine outside 0 to 10");
  }
  if (s.gun != nullptr) {
    const gun& g = *s.gun;
    const gun& start = s.gun_at_start;
    expect(std::memcmp(g.name, start.name, name_field_size) == 0, "gun name changed");
    expect(g.damage == start.damage, "gun damage changed");
    expect(g.range == start.range, "gun range changed");
    expect(g.magazine_size == start.magazine_size, "magazine size changed");
    if (g.magazine_size >= 0) {
      expect(g.ammo >= 0 && g.ammo <= g.magazine_size, "ammo outside 0 to magazine size");
    } else {
      expect(g.ammo == g.magazine_size, "a magazine of negative size changed its ammo");
    }
  }
  if (s.demon != nullptr) {
    const demon& d = *s.demon;
    const demon& start = s.demon_at_start;
    expect(std::memcmp(d.name, start.name, name_field_size) == 0, "demon name changed");
    expect(d.category == start.category, "demon category changed");
    expect(d.damage == start.damage, "demon damage changed");
    expect(d.range == start.range, "demon range changed");
    expect(d.max_hp == start.max_hp, "demon max_hp changed");
  }
}

// The expected outcome of each move, from the rules of the fight. Each helper is given the
// numbers before the move and returns them as the move must leave them.

[[nodiscard]] std::int32_t villager_after_update(const scene& s, std::int32_t hp,
                                                 std::int32_t amount) {
  const std::int32_t lowered = clamp(std::int64_t{hp} - amount);
  return lowered > s.villager->max_hp ? s.villager->max_hp : lowered;
}

[[nodiscard]] std::int32_t demon_after_update(std::int32_t hp, std::int32_t amount) {
  return clamp(std::int64_t{hp} - amount);
}

[[nodiscard]] numbers after_shoot(const scene& s, numbers n) {
  if (s.villager == nullptr || s.demon == nullptr || s.gun == nullptr || n.ammo <= 0) {
    return n;
  }
  --n.ammo;
  const bool out_of_range = n.distance < s.demon->range || s.gun->range < s.demon->range;
  if (!out_of_range) {
    const std::int32_t damage = clamp(std::int64_t{s.gun->damage} + s.villager->mastery);
    n.demon_hp = demon_after_update(n.demon_hp, damage);
  }
  return n;
}

[[nodiscard]] numbers after_heal(const scene& s, numbers n) {
  if (s.villager == nullptr || n.medicine <= 0) {
    return n;
  }
  --n.medicine;
  // A quarter more than the hit points held, truncated toward zero.
  const std::int32_t amount = clamp(std::int64_t{n.villager_hp} * 5 / 4);
  const std::int32_t raised = clamp(std::int64_t{n.villager_hp} + amount);
  n.villager_hp = raised > s.villager->max_hp ? s.villager->max_hp : raised;
  return n;
}

[[nodiscard]] numbers after_walk(const scene& s, numbers n, std::int32_t step) {
  if (s.villager == nullptr) {
    return n;
  }
  const bool refused = (n.distance == FAR && step < 0) || (n.distance == CLOSE && step >= 0);
  if (!refused) {
    n.distance -= static_cast<std::uint32_t>(step);
  }
  return n;
}

[[nodiscard]] numbers after_prepare(const scene& s, numbers n) {
  if (s.villager != nullptr && n.medicine < medicine_limit) {
    ++n.medicine;
  }
  return n;
}

[[nodiscard]] bool both_fighters(const scene& s) {
  return s.villager != nullptr && s.demon != nullptr;
}

[[nodiscard]] numbers after_chase(const scene& s, numbers n) {
  if (both_fighters(s) && n.distance != CLOSE) {
    --n.distance;
  }
  return n;
}

[[nodiscard]] numbers after_basic_attack(const scene& s, numbers n) {
  if (both_fighters(s)) {
    n.villager_hp = villager_after_update(s, n.villager_hp, s.demon->damage);
  }
  return n;
}

[[nodiscard]] numbers after_draining_attack(const scene& s, numbers n) {
  if (both_fighters(s)) {
    const std::int32_t dealt = s.demon->damage / 2;
    n.villager_hp = villager_after_update(s, n.villager_hp, dealt);
    n.demon_hp = clamp(std::int64_t{n.demon_hp} + dealt / 2);
  }
  return n;
}

[[nodiscard]] numbers after_heavy_attack(const scene& s, numbers n) {
  if (both_fighters(s)) {
    const std::int32_t dealt = clamp(std::int64_t{2} * s.demon->damage);
    n.villager_hp = villager_after_update(s, n.villager_hp, dealt);
    n.demon_hp = demon_after_update(n.demon_hp, s.demon->max_hp / 10);
  }
  return n;
}

// The demon's choice, in integer form: above three quarters it strikes hardest, below a
// quarter it drains.
[[nodiscard]] numbers after_demon_turn(const scene& s, numbers n) {
  if (!both_fighters(s)) {
    return n;
  }
  const std::int64_t hp = n.demon_hp;
  const std::int64_t max_hp = s.demon->max_hp;
  if (s.demon->range < n.distance) {
    return after_chase(s, n);
  }
  if (4 * hp > 3 * max_hp) {
    return after_heavy_attack(s, n);
  }
  if (4 * hp < max_hp) {
    return after_draining_attack(s, n);
  }
  return after_basic_attack(s, n);
}

// The interpreter runs the action of the first entry of the table whose text is the whole line,
// and a line that is no command changes nothing. What each action does is the rule behind it,
// checked by the moves above and by the transcript games; here the action the table gives is
// played on copies of the records, which the interpreter must then leave the records equal to.
[[nodiscard]] numbers after_command(const scene& s, const numbers& before, std::string_view typed) {
  for (const command_entry& entry : command_table()) {
    if (typed == entry.text) {
      gun copied_gun = *s.gun;
      villager copied_villager = *s.villager;
      copied_villager.gun = &copied_gun;
      demon copied_demon = *s.demon;
      entry.run(&copied_villager, &copied_demon);
      scene copies{};
      copies.gun = &copied_gun;
      copies.villager = &copied_villager;
      copies.demon = &copied_demon;
      return read_numbers(copies);
    }
  }
  return before;
}

[[nodiscard]] bool carries_gun(const scene& s) {
  return s.villager != nullptr && s.villager->gun != nullptr;
}

void expect_labels(std::uint32_t value) {
  const char* const category = cat(static_cast<demon_category>(value));
  expect((category != nullptr) == (value >= PARASITE && value <= TOM_NOOK),
         "category label present exactly for 1 to 5");
  expect(dist(static_cast<distance_type>(value)) != nullptr, "distance without a label");
}

void play_move(scene& s, reader& in) {
  const numbers before = read_numbers(s);
  numbers expected = before;
  switch (read_byte(in) % move_count) {
    case shoot_move:
      shoot(s.villager, s.demon);
      expected = after_shoot(s, before);
      break;
    case reload_move:
      reload(s.gun);
      if (s.gun != nullptr) {
        expected.ammo = s.gun->magazine_size;
      }
      break;
    case heal_move:
      heal(s.villager);
      expected = after_heal(s, before);
      break;
    case walk_move: {
      const std::int32_t step = read_number(in);
      const distance_type result = walk(s.villager, step);
      expected = after_walk(s, before, step);
      expect(result == (s.villager != nullptr ? expected.distance : NEAR), "walk's result");
      break;
    }
    case prepare_move: {
      const std::int32_t doses = prepare_medicine(s.villager);
      expected = after_prepare(s, before);
      expect(doses == expected.medicine, "prepare_medicine's result");
      break;
    }
    case command_move: {
      const std::uint8_t length = read_byte(in);
      const std::size_t taken = length < in.size ? length : in.size;
      const std::string command(reinterpret_cast<const char*>(in.data), taken);
      in.data += taken;
      in.size -= taken;
      // The interpreter needs both fighters and a gun, as the game always gives it. The line
      // it sees ends at the first zero byte, as a line the game reads does.
      if (both_fighters(s) && carries_gun(s)) {
        expected = after_command(s, before, command.c_str());
        villager_action(s.villager, s.demon, command.c_str());
      }
      break;
    }
    case demon_turn_move:
      demon_action(s.demon, s.villager);
      expected = after_demon_turn(s, before);
      break;
    case chase_move:
      chase(s.demon, s.villager);
      expected = after_chase(s, before);
      break;
    case basic_attack_move:
      basic_attack(s.demon, s.villager);
      expected = after_basic_attack(s, before);
      break;
    case draining_attack_move:
      draining_attack(s.demon, s.villager);
      expected = after_draining_attack(s, before);
      break;
    case heavy_attack_move:
      heavy_attack(s.demon, s.villager);
      expected = after_heavy_attack(s, before);
      break;
    case villager_update_move: {
      const std::int32_t amount = read_number(in);
      update_villager_hp(s.villager, amount);
      if (s.villager != nullptr) {
        expected.villager_hp = villager_after_update(s, before.villager_hp, amount);
        // Damage never lifts a fighter, so a fallen one stays down however large it is.
        if (amount >= 0) {
          expect(s.villager->hp <= before.villager_hp, "damage raised the villager's hp");
          expect(before.villager_hp > 0 || s.villager->hp <= 0, "a fallen villager got up");
        }
      }
      break;
    }
    case demon_update_move: {
      const std::int32_t amount = read_number(in);
      update_demon_hp(s.demon, amount);
      if (s.demon != nullptr) {
        expected.demon_hp = demon_after_update(before.demon_hp, amount);
        if (amount >= 0) {
          expect(s.demon->hp <= before.demon_hp, "damage raised the demon's hp");
          expect(before.demon_hp > 0 || s.demon->hp <= 0, "a fallen demon got up");
        }
      }
      break;
    }
    case villager_panel_move:
      // The panel reads the gun without testing it, so it is drawn only for an armed villager.
      if (s.villager == nullptr || carries_gun(s)) {
        pp_villager(s.villager);
      }
      break;
    case demon_panel_move:
      pp_demon(s.demon);
      break;
    case labels_move:
      expect_labels(read_word(in));
      break;
    default:
      break;
  }
  expect(read_numbers(s) == expected, "a move left the records other than the rules say");
  expect_sound(s);
}

struct fight_values {
  name_text gun_name;
  std::int32_t gun_damage;
  std::uint32_t gun_range;
  std::int32_t magazine_size;
  name_text villager_name;
  std::int32_t villager_hp;
  std::int32_t mastery;
  bool unarmed;
  std::uint32_t category;
  name_text demon_name;
  std::int32_t base_hp;
  std::int32_t base_damage;
  std::uint32_t demon_range;
};

[[nodiscard]] fight_values read_fight_values(reader& in) {
  fight_values f{};
  f.gun_name = read_name(in);
  f.gun_damage = read_number(in);
  f.gun_range = read_word(in);
  f.magazine_size = read_number(in);
  f.villager_name = read_name(in);
  f.villager_hp = read_number(in);
  f.mastery = read_number(in);
  f.unarmed = (read_byte(in) & 1U) != 0;
  f.category = read_word(in);
  f.demon_name = read_name(in);
  f.base_hp = read_number(in);
  f.base_damage = read_number(in);
  f.demon_range = read_word(in);
  return f;
}

// A constructor given no name makes nothing and asks for no memory; one whose allocation
// failed leaves nothing behind either.
void expect_nothing_taken(const void* made, const name_text& name, std::size_t asked_before,
                          std::size_t held_before) {
  if (!name.present) {
    expect(made == nullptr, "a record made without a name");
    expect(allocations_asked() == asked_before, "memory asked for without a name");
  }
  if (made == nullptr) {
    expect(blocks_held() == held_before, "a failed constructor kept memory");
  }
}

void check_gun(const gun& g, const fight_values& f) {
  expect_name_copied(g.name, f.gun_name);
  expect(g.damage == f.gun_damage && g.range == f.gun_range, "gun values not as given");
  expect(g.magazine_size == f.magazine_size && g.ammo == f.magazine_size, "gun not full");
}

void check_villager(const villager& v, const fight_values& f, const gun* g) {
  expect_name_copied(v.name, f.villager_name);
  expect(v.hp == f.villager_hp && v.max_hp == f.villager_hp, "villager hp not as given");
  expect(v.gun == g && v.mastery == f.mastery, "villager gun or mastery not as given");
  expect(v.medicine == medicine_limit && v.distance == NEAR, "villager start not as given");
}

void check_demon(const demon& d, const fight_values& f) {
  expect_name_copied(d.name, f.demon_name);
  expect(d.category == f.category && d.range == f.demon_range, "demon values not as given");
  expect(d.damage == clamp(std::int64_t{f.base_damage} * f.category), "demon damage");
  expect(d.max_hp == clamp(std::int64_t{f.base_hp} * f.category), "demon max_hp");
  expect(d.hp == d.max_hp, "demon not at full hp");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader in{data, size};
  const std::size_t held_at_start = blocks_held();
  const std::uint8_t plan = read_byte(in);
  const fight_values f = read_fight_values(in);

  fail_allocation(plan & 3U, (plan & 4U) != 0 ? failure_mode::keep_failing : failure_mode::once);
  scene s{};
  std::size_t asked = allocations_asked();
  std::size_t held = blocks_held();
  s.gun = init_gun(name_pointer(f.gun_name), f.gun_damage, static_cast<distance_type>(f.gun_range),
                   f.magazine_size);
  expect_nothing_taken(s.gun, f.gun_name, asked, held);
  if (s.gun != nullptr) {
    check_gun(*s.gun, f);
    s.gun_at_start = *s.gun;
  }

  gun* const handed = f.unarmed ? nullptr : s.gun;
  asked = allocations_asked();
  held = blocks_held();
  s.villager = init_villager(name_pointer(f.villager_name), f.villager_hp, handed, f.mastery);
  expect_nothing_taken(s.villager, f.villager_name, asked, held);
  gun* loose_gun = s.gun;  // the harness's to release unless a villager took it over
  if (s.villager != nullptr) {
    check_villager(*s.villager, f, handed);
    s.villager_at_start = *s.villager;
    if (handed != nullptr) {
      loose_gun = nullptr;
    }
  }
  if (s.gun != nullptr) {
    expect(std::memcmp(s.gun, &s.gun_at_start, sizeof(gun)) == 0, "init_villager changed the gun");
  }

  asked = allocations_asked();
  held = blocks_held();
  s.demon = init_demon(static_cast<demon_category>(f.category), name_pointer(f.demon_name),
                       f.base_hp, f.base_damage, static_cast<distance_type>(f.demon_range));
  expect_nothing_taken(s.demon, f.demon_name, asked, held);
  if (s.demon != nullptr) {
    check_demon(*s.demon, f);
    s.demon_at_start = *s.demon;
  }
  stop_failing();

  // A gun that no villager holds still refills by itself; the moves see only the villager's.
  if (loose_gun != nullptr) {
    reload(loose_gun);
    expect(loose_gun->ammo == loose_gun->magazine_size, "reload of a gun nobody holds");
  }
  s.gun = s.villager != nullptr ? s.villager->gun : nullptr;

  while (!at_end(in)) {
    play_move(s, in);
  }

  destroy_villager(s.villager);
  destroy_gun(loose_gun);
  destroy_demon(s.demon);
  expect(blocks_held() == held_at_start, "memory still held after every record was released");
  return 0;
}
