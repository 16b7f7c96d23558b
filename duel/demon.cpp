// The computer-driven opponent and the fixed rule that picks its move.
#include "arithmetic.h"
#include "console.h"
#include "duel.h"
#include "memory.h"

demon* init_demon(demon_category category, const char* name, std::int32_t base_hp,
                  std::int32_t base_damage, distance_type range) {
  if (name == nullptr) {
    return nullptr;
  }
  auto* const made = static_cast<demon*>(duel_allocate(sizeof(demon)));
  if (made == nullptr) {
    return nullptr;
  }
  // The category is also how many times stronger than its base the demon is.
  made->category = category;
  copy_name(made->name, name);
  made->damage = saturating_mul(base_damage, category);
  made->range = range;
  made->max_hp = saturating_mul(base_hp, category);
  made->hp = made->max_hp;
  return made;
}

void destroy_demon(demon* demon) { duel_release(demon); }

void update_demon_hp(demon* demon, std::int32_t amount) {
  if (demon == nullptr) {
    return;
  }
  demon->hp = saturating_sub(demon->hp, amount);
  // Told on every blow that leaves the demon down, not only the first.
  if (demon->hp <= 0) {
    write_parts("You killed the demon ", demon->name, " !!\n");
  }
}

void chase(demon* demon, villager* villager) {
  if (demon == nullptr || villager == nullptr) {
    return;
  }
  if (villager->distance != CLOSE) {
    villager->distance = static_cast<distance_type>(villager->distance - 1U);
  }
  write_parts("The demon ", demon->name, " is chasing you.\n");
}

void basic_attack(demon* demon, villager* villager) {
  if (demon == nullptr || villager == nullptr) {
    return;
  }
  write_parts("RAAAAAGH! ", demon->name, " attacks you to deal ", demon->damage, " damage.\n");
  update_villager_hp(villager, demon->damage);
}

void draining_attack(demon* demon, villager* villager) {
  if (demon == nullptr || villager == nullptr) {
    return;
  }
  // Half the damage reaches the villager, and half of that heals the demon,
  // with no cap at its starting hit points.
  const std::int32_t dealt = demon->damage / 2;
  update_villager_hp(villager, dealt);
  const std::int32_t regenerated = dealt / 2;
  demon->hp = saturating_add(demon->hp, regenerated);
  write_parts("SLURRRRP! ", demon->name, " attacks you to deal ", dealt, " damage and regenerates ",
              regenerated, " HP.\n");
}

void heavy_attack(demon* demon, villager* villager) {
  if (demon == nullptr || villager == nullptr) {
    return;
  }
  // Twice the damage, paid for with a tenth of the demon's starting hit points.
  const std::int32_t dealt = saturating_mul(demon->damage, 2);
  const std::int32_t cost = truncate_to_hp(0.1 * demon->max_hp);
  update_villager_hp(villager, dealt);
  update_demon_hp(demon, cost);
  write_parts("BAM! ", demon->name, " attacks you with all his strength to deal ", dealt,
              " damage.\n");
}

void demon_action(demon* demon, villager* villager) {
  if (demon == nullptr || villager == nullptr) {
    return;
  }
  // Out of reach it chases; within reach it strikes hardest while above three
  // quarters of its hit points and drains once below a quarter.
  const double hp = demon->hp;
  const double max_hp = demon->max_hp;
  if (demon->range < villager->distance) {
    chase(demon, villager);
  } else if (hp > 0.75 * max_hp) {
    heavy_attack(demon, villager);
  } else if (hp < 0.25 * max_hp) {
    draining_attack(demon, villager);
  } else {
    basic_attack(demon, villager);
  }
}
