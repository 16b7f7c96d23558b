// The player's fighter and the actions behind the player's commands.
#include "arithmetic.h"
#include "console.h"
#include "duel.h"
#include "memory.h"

namespace {

// Most doses a villager can carry; preparing stops here.
constexpr std::int32_t medicine_limit = 10;

// The villager never holds more hit points than it started with. The cap
// follows a heal and every change through update_villager_hp, damage too (a
// negative amount gives hit points back there). The demon has no such cap.
void cap_at_max(villager* villager) {
  if (villager->hp > villager->max_hp) {
    villager->hp = villager->max_hp;
  }
}

}  // namespace

villager* init_villager(const char* name, std::int32_t hp, gun* gun, std::int32_t mastery) {
  if (name == nullptr) {
    return nullptr;
  }
  auto* const made = static_cast<villager*>(duel_allocate(sizeof(villager)));
  if (made == nullptr) {
    return nullptr;  // the gun stays with the caller
  }
  copy_name(made->name, name);
  made->hp = hp;
  made->max_hp = hp;
  made->gun = gun;
  made->mastery = mastery;
  made->medicine = medicine_limit;
  made->distance = NEAR;
  return made;
}

void destroy_villager(villager* villager) {
  if (villager == nullptr) {
    return;
  }
  destroy_gun(villager->gun);
  duel_release(villager);
}

void update_villager_hp(villager* villager, std::int32_t amount) {
  if (villager == nullptr) {
    return;
  }
  villager->hp = saturating_sub(villager->hp, amount);
  cap_at_max(villager);
  // Told on every blow that leaves the villager down, not only the first.
  if (villager->hp <= 0) {
    write_text("You died.\n");
  }
}

void shoot(villager* villager, demon* demon) {
  if (villager == nullptr || demon == nullptr) {
    return;
  }
  gun* const gun = villager->gun;
  if (gun == nullptr) {
    write_text("Equip a gun before trying to use one.\n");
    return;
  }
  if (gun->ammo <= 0) {
    write_text("Empty gun : You gotta reload.\n");
    return;
  }
  // The round is spent even when the demon turns out to be out of reach.
  --gun->ammo;
  if (villager->distance < demon->range || gun->range < demon->range) {
    write_text("No demon in range.\n");
    return;
  }
  const std::int32_t damage = saturating_add(gun->damage, villager->mastery);
  update_demon_hp(demon, damage);  // a killing shot is announced first
  write_parts("BAM! ", demon->name, " lost ", damage, " HP.\n");
}

void heal(villager* villager) {
  if (villager == nullptr) {
    return;
  }
  if (villager->medicine <= 0) {
    write_text("No medicine left, maybe prepare some ?\n");
    return;
  }
  --villager->medicine;
  // A dose heals 1.25 times the hit points held: those hit points plus a
  // quarter of them. The report gives that amount even when the cap at max_hp
  // swallows part of it.
  const std::int32_t amount = truncate_to_hp(1.25 * villager->hp);
  villager->hp = saturating_add(villager->hp, amount);
  cap_at_max(villager);
  write_parts("Nice, you healed ", amount, " HP.\n");
}

distance_type walk(villager* villager, std::int32_t step) {
  if (villager == nullptr) {
    return NEAR;  // the value 1
  }
  if (villager->distance == FAR && step < 0) {
    write_text("I can't run away.\n");
  } else if (villager->distance == CLOSE && step >= 0) {
    write_text("Too close.\n");
  } else {
    // A step forward brings the demon closer: the distance counts down.
    villager->distance = static_cast<distance_type>(static_cast<std::uint32_t>(villager->distance) -
                                                    static_cast<std::uint32_t>(step));
  }
  return villager->distance;
}

std::int32_t prepare_medicine(villager* villager) {
  if (villager == nullptr) {
    return 0;
  }
  if (villager->medicine >= medicine_limit) {
    return villager->medicine;
  }
  ++villager->medicine;
  write_text("Preparation ready !\n");
  return villager->medicine;
}
