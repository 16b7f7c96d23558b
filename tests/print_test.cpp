// The labels and the two status panels redrawn after every turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "duel.h"
#include "duel_expected_screen.h"
#include "duel_test_support.h"

namespace {

// The two ends of the 32-bit range stand in for panel values. The lowest is also the longest to
// print, 11 characters as -2147483648, and has no positive counterpart in 32 bits, so code that
// negates a number before writing its digits would fail on it.
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// The value is a plain unsigned number rather than a demon_category, so that the table can also
// hold numbers that name no category.
struct category_label {
  std::uint32_t value;
  const char* label;  // nullptr: no label
};

// Both neighbours of the valid range are here, 0 and 6. The last two values turn negative when
// read as signed, so a check of the upper bound alone, made on a signed number, would let them
// through.
constexpr category_label category_labels[] = {
    {0, nullptr},     {1, "Parasite"},        {2, "Threat"},
    {3, "Nightmare"}, {4, "Calamity"},        {5, "Tom Nook"},
    {6, nullptr},     {0x80000000U, nullptr}, {0xFFFFFFFFU, nullptr},
};

TEST(print_labels, CatNamesTheFiveCategoriesAndNothingElse) {
  for (const category_label& c : category_labels) {
    const char* const label = cat(static_cast<demon_category>(c.value));
    if (c.label == nullptr) {
      EXPECT_EQ(label, nullptr) << c.value;
    } else {
      EXPECT_STREQ(label, c.label) << c.value;
    }
  }
}

struct distance_label {
  std::uint32_t value;
  std::string_view label;
};

// 0xFFFFFFFF read as signed is -1, which a signed comparison would place below Near instead of
// beyond it.
constexpr distance_label distance_labels[] = {
    {0, "Close"}, {1, "Near"}, {2, "Far"}, {3, "Far"}, {0xFFFFFFFFU, "Far"},
};

TEST(print_labels, DistEveryValueBeyondNearIsFar) {
  for (const distance_label& c : distance_labels) {
    const char* const label = dist(static_cast<distance_type>(c.value));
    // This one ends the test on failure, since building a string_view from a null pointer on the
    // next line is undefined.
    ASSERT_NE(label, nullptr) << c.value;
    EXPECT_EQ(std::string_view(label), c.label) << c.value;
  }
}

// The panels at the start of a game, written out in full once, so that the
// panels the other tests build from values are known to be right.
constexpr std::string_view villager_panel_at_start =
    "============================= Villager info =============================\n"
    "Name: Isabelle\n"
    "HP: 50/50\n"
    "Gun: BFG | Magazine: 16/16 | Mastery: 1\n"
    "Medicine: 10/10\n"
    "Distance: Near\n";
constexpr std::string_view demon_panel_at_start =
    "============================= Demon info =============================\n"
    "Name: Cyberdemon | Category: Nightmare\n"
    "Base damage: 15 | Range: Close\n"
    "HP: 120/120\n";

[[nodiscard]] gun game_gun() {
  return gun{.name = "BFG", .damage = 50, .range = FAR, .magazine_size = 16, .ammo = 16};
}

// The villager holds a pointer to the gun, so the gun must outlive it, and the panel shows
// whatever the gun holds when it is printed.
[[nodiscard]] villager game_villager(gun* carried) {
  return villager{.name = "Isabelle",
                  .hp = 50,
                  .max_hp = 50,
                  .gun = carried,
                  .mastery = 1,
                  .medicine = 10,
                  .distance = NEAR};
}

[[nodiscard]] demon game_demon() {
  return demon{.category = NIGHTMARE,
               .name = "Cyberdemon",
               .damage = 15,
               .range = CLOSE,
               .hp = 120,
               .max_hp = 120};
}

TEST(print_panels, StartOfTheGameByteForByte) {
  gun carried = game_gun();
  const villager player = game_villager(&carried);
  const demon opponent = game_demon();
  EXPECT_EQ(output_of([&] { pp_villager(&player); }), villager_panel_at_start);
  EXPECT_EQ(output_of([&] { pp_demon(&opponent); }), demon_panel_at_start);
  // With no values given, the builder must produce the same literal text. The later tests override
  // only some fields and rely on these defaults for the rest.
  EXPECT_EQ(screen::villager_panel({}), villager_panel_at_start);
  EXPECT_EQ(screen::demon_panel({}), demon_panel_at_start);
}

TEST(print_panels, VillagerPanelShowsEveryValueAsItIs) {
  // 49 characters is the longest name that fits the 50-byte field with its terminating null, so a
  // panel that cut names any shorter would fail here.
  const std::string long_name(49, 'n');
  const std::string long_gun(49, 'g');
  gun carried = game_gun();
  copy_name(carried.name, long_gun.c_str());
  // Ammunition far below zero beside the largest magazine shows that the panel neither clamps
  // values nor checks one against the other.
  carried.ammo = int_min;
  carried.magazine_size = int_max;
  villager player = game_villager(&carried);
  copy_name(player.name, long_name.c_str());
  player.hp = -10;
  player.max_hp = int_min;
  player.mastery = int_max;
  player.medicine = 0;
  // Only the distance changes between passes. The last one, 9, lies beyond Near and so reads Far.
  for (const auto& [distance, label] :
       {std::pair{CLOSE, "Close"}, std::pair{NEAR, "Near"}, std::pair{FAR, "Far"},
        std::pair{static_cast<distance_type>(9), "Far"}}) {
    player.distance = distance;
    EXPECT_EQ(output_of([&] { pp_villager(&player); }),
              screen::villager_panel({.name = long_name,
                                      .hp = -10,
                                      .max_hp = int_min,
                                      .gun = long_gun,
                                      .ammo = int_min,
                                      .magazine = int_max,
                                      .mastery = int_max,
                                      .medicine = 0,
                                      .distance = label}));
  }
}

struct demon_panel_case {
  std::uint32_t category;
  std::string_view shown;
};

// For 0, 6 and 0xFFFFFFFF cat gives a null pointer, and the panel must print Unknown in its place.
constexpr demon_panel_case demon_categories[] = {
    {1, "Parasite"}, {2, "Threat"},  {3, "Nightmare"}, {4, "Calamity"},
    {5, "Tom Nook"}, {0, "Unknown"}, {6, "Unknown"},   {0xFFFFFFFFU, "Unknown"},
};

TEST(print_panels, DemonPanelShowsTheCategoryOrUnknown) {
  for (const demon_panel_case& c : demon_categories) {
    demon opponent = game_demon();
    opponent.category = static_cast<demon_category>(c.category);
    EXPECT_EQ(output_of([&] { pp_demon(&opponent); }), screen::demon_panel({.category = c.shown}))
        << "category " << c.category;
  }
}

TEST(print_panels, DemonPanelShowsEveryValueAsItIs) {
  const std::string long_name(49, 'd');
  demon opponent = game_demon();
  copy_name(opponent.name, long_name.c_str());
  opponent.damage = int_min;
  opponent.range = FAR;
  // Health below zero is printed with its sign, not raised to 0.
  opponent.hp = -30;
  opponent.max_hp = int_max;
  EXPECT_EQ(
      output_of([&] { pp_demon(&opponent); }),
      screen::demon_panel(
          {.name = long_name, .damage = int_min, .range = "Far", .hp = -30, .max_hp = int_max}));
}

// Both calls share one capture, so the empty result shows that neither panel printed even its
// heading.
TEST(print_panels, AbsentFightersDrawNothing) {
  EXPECT_EQ(output_of([] {
              pp_villager(nullptr);
              pp_demon(nullptr);
            }),
            "");
}

}  // namespace
