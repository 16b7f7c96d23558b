// The villager's gun.
#include "duel.h"
#include "memory.h"

// Makes, refills and releases gun records, giving null when the name is absent or allocation
// fails.
gun* init_gun(const char* name, std::int32_t damage, distance_type range,
              std::int32_t magazine_size) {
  if (name == nullptr) {
    return nullptr;
  }
  auto* const made = static_cast<gun*>(duel_allocate(sizeof(gun)));
  if (made == nullptr) {
    return nullptr;
  }
  copy_name(made->name, name);
  made->damage = damage;
  made->range = range;
  made->magazine_size = magazine_size;
  made->ammo = magazine_size;  // a new gun comes fully loaded
  return made;
}

// destroy_villager calls this for the gun it holds, so that gun must not be destroyed separately.
void destroy_gun(gun* gun) { duel_release(gun); }

void reload(gun* gun) {
  if (gun == nullptr) {
    return;
  }
  // Leftover rounds are not added: 2 of 6 becomes 6.
  gun->ammo = gun->magazine_size;
}
