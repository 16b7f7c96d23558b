// duel/main.cpp itself, built with its entry point renamed duel_main, for the
// tests and the fuzz targets: they call the interpreter, the end-of-fight check
// and the whole turn loop of the very code the game is built from, and read
// its table of commands. main.cpp keeps the table in its anonymous namespace,
// where only code of its own translation unit can see it; this is that code.
#include <array>
#include <cstddef>
#include <iterator>
#include <span>

#include "duel_command_table.h"

#define main duel_main
#include "main.cpp"  // NOLINT(bugprone-suspicious-include): main.cpp's own translation unit
#undef main

namespace {

// The table's entries as the tests see them, copied one by one.
constexpr std::array<command_entry, std::size(commands)> entries = [] {
  std::array<command_entry, std::size(commands)> copied{};
  std::size_t i = 0;
  for (const command& entry : commands) {
    copied[i++] = {entry.text, entry.run};
  }
  return copied;
}();

}  // namespace

std::span<const command_entry> command_table() { return entries; }
