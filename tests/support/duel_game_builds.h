// The two builds of the game that a table of whole games runs against, as a
// parameter of its tests: the one that looks inside glibc's stdio buffers, and
// the portable one, which never looks inside a stream's buffer. Both learn of
// a failed read or write only through ferror. A test that
// includes this is built with both paths, DUEL_PATH and DUEL_PORTABLE_PATH.
#ifndef TESTS_SUPPORT_DUEL_GAME_BUILDS_H
#define TESTS_SUPPORT_DUEL_GAME_BUILDS_H

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <string_view>

// A build of the game, named as its target is, so that a failure says which.
struct game_build {
  std::string_view name;
  const char* path;

  friend void PrintTo(const game_build& build, std::ostream* out) { *out << build.name; }
};

inline const std::array<game_build, 2> game_builds = {{
    {"duel", DUEL_PATH},
    {"duel_portable", DUEL_PORTABLE_PATH},
}};

// The build's name, as the last part of each test's name.
inline std::string game_build_name(const testing::TestParamInfo<game_build>& info) {
  return std::string(info.param.name);
}

#endif  // TESTS_SUPPORT_DUEL_GAME_BUILDS_H
