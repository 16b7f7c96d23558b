// Labels and the two status panels drawn after every turn.
#include <string_view>

#include "console.h"
#include "duel.h"

namespace {

// Panel headings: 29 '=' on each side of the title.
constexpr std::string_view villager_heading =
    "============================= Villager info =============================\n";
constexpr std::string_view demon_heading =
    "============================= Demon info =============================\n";

// Shown in place of a category that has no label.
constexpr std::string_view unknown_category = "Unknown";

}  // namespace

const char* cat(demon_category category) {
  switch (category) {
    case PARASITE:
      return "Parasite";
    case THREAT:
      return "Threat";
    case NIGHTMARE:
      return "Nightmare";
    case CALAMITY:
      return "Calamity";
    case TOM_NOOK:
      return "Tom Nook";
  }
  return nullptr;  // no such category
}

const char* dist(distance_type distance) {
  if (distance == CLOSE) {
    return "Close";
  }
  if (distance == NEAR) {
    return "Near";
  }
  return "Far";
}

void pp_villager(const villager* villager) {
  if (villager == nullptr) {
    return;
  }
  const gun* const gun = villager->gun;
  // One source line per panel line.
  // clang-format off
  write_parts(villager_heading,
              "Name: ", villager->name, "\n",
              "HP: ", villager->hp, "/", villager->max_hp, "\n",
              "Gun: ", gun->name, " | Magazine: ", gun->ammo, "/", gun->magazine_size,
              " | Mastery: ", villager->mastery, "\n",
              "Medicine: ", villager->medicine, "/10\n",
              "Distance: ", std::string_view(dist(villager->distance)), "\n");
  // clang-format on
}

void pp_demon(const demon* demon) {
  if (demon == nullptr) {
    return;
  }
  const char* const label = cat(demon->category);
  // clang-format off
  write_parts(demon_heading,
              "Name: ", demon->name, " | Category: ",
              label != nullptr ? std::string_view(label) : unknown_category, "\n",
              "Base damage: ", demon->damage, " | Range: ", std::string_view(dist(demon->range)), "\n",
              "HP: ", demon->hp, "/", demon->max_hp, "\n");
  // clang-format on
}
