// Makes the lists of the commands that the duel's fuzz targets take from the game's table of
// commands, at build time, so that none of them can fall behind the table:
//   OUT/duel_program.dict   the program fuzzer's dictionary: fuzz/duel_program.dict, then each
//                           command as typed, bare and with its line end;
//   OUT/duel_rules.dict     the rules fuzzer's: fuzz/duel_rules.dict, then each command as the
//                           interpreter move takes it (a length byte, then the text), and bare;
//   OUT/corpus/duel_program/every_command
//                           a seed that types each command once, a line each;
//   OUT/corpus/duel_rules/game_every_command
//                           a seed of the records as the game makes them, then for each
//                           command the interpreter move, the demon's turn and both panels.
// The entries and moves follow the table's order.
//
// Usage: duel_command_lists FUZZ_SOURCE_DIR OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "duel.h"
#include "duel_command_table.h"
#include "duel_rules_moves.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "duel_command_lists: %s\n", what.c_str());
  std::exit(1);
}

[[nodiscard]] std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fail("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    fail("cannot write " + path.string());
  }
}

// A dictionary value as libFuzzer reads it: printable bytes as they are, every other byte, a
// quote and a backslash as \xNN.
[[nodiscard]] std::string dictionary_value(std::string_view bytes) {
  std::string value = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      value += c;
    } else {
      constexpr std::string_view digits = "0123456789abcdef";
      value += "\\x";
      value += digits[byte >> 4U];
      value += digits[byte & 0xfU];
    }
  }
  return value + "\"";
}

// A command with its length byte before it, as the rules fuzzer's interpreter move takes it.
[[nodiscard]] std::string with_length(std::string_view text) {
  if (text.size() > 0xff) {
    fail("a command longer than 255 bytes does not fit the interpreter move");
  }
  return static_cast<char>(text.size()) + std::string(text);
}

// The rules fuzzer's input layout (duel_rules_fuzzer.cpp): a name is its length byte and its
// bytes, a number four bytes, little-endian.
void put_name(std::string& input, std::string_view name) { input += with_length(name); }

void put_number(std::string& input, std::uint32_t number) {
  for (int byte = 0; byte < 4; ++byte) {
    input += static_cast<char>((number >> (8U * byte)) & 0xffU);
  }
}

// The gun, the villager and the demon with the values duel/main.cpp gives them, no allocation
// failing.
[[nodiscard]] std::string game_records() {
  std::string input(1, '\0');  // no allocation fails
  put_name(input, "BFG");
  put_number(input, 50);  // damage
  put_number(input, FAR);
  put_number(input, 16);  // magazine
  put_name(input, "Isabelle");
  put_number(input, 50);  // hit points
  put_number(input, 1);   // mastery
  input += '\0';          // carries the gun
  put_number(input, NIGHTMARE);
  put_name(input, "Cyberdemon");
  put_number(input, 40);  // base hit points
  put_number(input, 5);   // base damage
  put_number(input, CLOSE);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fail("usage: duel_command_lists FUZZ_SOURCE_DIR OUT");
  }
  const std::filesystem::path source = argv[1];
  const std::filesystem::path out = argv[2];

  std::string program_dictionary = file_text(source / "duel_program.dict");
  std::string rules_dictionary = file_text(source / "duel_rules.dict");
  program_dictionary += "# The commands, from the game's table: as typed, and with the line end.\n";
  rules_dictionary +=
      "# The commands, from the game's table: as the interpreter move takes them, and bare.\n";
  std::string typed;
  std::string game = game_records();
  int number = 0;
  for (const command_entry& entry : command_table()) {
    const std::string name = "command_" + std::to_string(++number);
    const std::string line = std::string(entry.text) + "\n";
    program_dictionary += name + "=" + dictionary_value(entry.text) + "\n";
    program_dictionary += name + "_line=" + dictionary_value(line) + "\n";
    rules_dictionary += name + "_move=" + dictionary_value(with_length(entry.text)) + "\n";
    rules_dictionary += name + "=" + dictionary_value(entry.text) + "\n";
    typed += line;
    game += static_cast<char>(command_move);
    game += with_length(entry.text);
    game += static_cast<char>(demon_turn_move);
    game += static_cast<char>(villager_panel_move);
    game += static_cast<char>(demon_panel_move);
  }
  write_file(out / "duel_program.dict", program_dictionary);
  write_file(out / "duel_rules.dict", rules_dictionary);
  write_file(out / "corpus" / "duel_program" / "every_command", typed);
  write_file(out / "corpus" / "duel_rules" / "game_every_command", game);
  return 0;
}
