// The front end: starts the fight, reads one command per line and runs each
// turn, the villager's half in blue and the demon's in red.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "duel.h"
#include "output.h"

namespace {

// Erase the whole display, then put the cursor at row 1, column 1.
constexpr std::string_view clear_screen = "\033[2J\033[1;1H";
constexpr std::string_view villager_colour = "\033[34m";  // blue foreground
constexpr std::string_view demon_colour = "\033[31m";     // red foreground
constexpr std::string_view default_colour = "\033[0m";    // back to the default rendering
constexpr std::string_view prompt = "> ";                 // no line end: typed after
// Magenta, then back to the default rendering.
constexpr std::string_view no_such_action = "\033[35mNo such action\n\033[0m";

// One read takes at most 1023 characters; a longer line is played as several
// commands, and memory stays the same whatever the length of a line.
constexpr int line_buffer_size = 1024;

void reload_command(villager* villager, demon* /*demon*/) {
  // No line end: the demon's first message goes on on the same line.
  write_text("You reload your gun");
  reload(villager->gun);
}

void heal_command(villager* villager, demon* /*demon*/) { heal(villager); }

void step_forward_command(villager* villager, demon* /*demon*/) {
  static_cast<void>(walk(villager, +1));
}

void step_back_command(villager* villager, demon* /*demon*/) {
  static_cast<void>(walk(villager, -1));
}

void prepare_command(villager* villager, demon* /*demon*/) {
  static_cast<void>(prepare_medicine(villager));
}

struct command {
  std::string_view text;           // what the player types, exactly
  void (*run)(villager*, demon*);  // the villager's action it picks
};

// Searched in this order; the first entry equal to the whole line wins.
constexpr std::array<command, 6> commands = {{
    {"a", shoot},
    {"r", reload_command},
    {"h", heal_command},
    {"z+", step_forward_command},
    {"s-", step_back_command},
    {"p", prepare_command},
}};

// Hands over whatever output is pending and gives the exit status: 0, or 1
// after telling standard error why standard output could not be written,
// since a game whose screen never arrived did not succeed.
[[nodiscard]] int finish_output() {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return EXIT_SUCCESS;
  }
  const int reason = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "duel: write error: %s\n", std::strerror(reason));
  return EXIT_FAILURE;
}

// The fight is over once either fighter is down: the final panels are drawn,
// the records released and the process ends here.
void end_fight(villager* villager, demon* demon) {
  if (villager->hp > 0 && demon->hp > 0) {
    return;
  }
  pp_villager(villager);
  pp_demon(demon);
  destroy_villager(villager);
  destroy_demon(demon);
  std::exit(finish_output());
}

// Reads the next command into `line`: one line, or the next 1023 characters of
// a longer one. False once input has ended or cannot be read.
[[nodiscard]] bool read_command(char (&line)[line_buffer_size]) {
  if (fgets_unlocked(line, line_buffer_size, stdin) == nullptr) {
    return false;
  }
  // Only the line end goes; a carriage return or a blank stays part of the
  // command, and a zero byte ends it early.
  line[std::strcspn(line, "\n")] = '\0';
  return true;
}

void play_turn(villager* villager, demon* demon, const char* line) {
  write_text(villager_colour);
  villager_action(villager, demon, line);
  write_text(default_colour);
  end_fight(villager, demon);
  write_text(demon_colour);
  demon_action(demon, villager);
  write_text(default_colour);
  end_fight(villager, demon);
  pp_villager(villager);
  pp_demon(demon);
  write_text(prompt);
}

}  // namespace

void villager_action(villager* villager, demon* demon, const char* command) {
  const std::string_view typed(command);
  for (const struct command& entry : commands) {
    if (typed == entry.text) {
      entry.run(villager, demon);
      return;
    }
  }
  write_text(no_such_action);
}

int main() {
  // Cleared before the first write, so that the reason reported for a failed
  // write is that write's own, even when it failed during an earlier flush.
  errno = 0;
  write_text(clear_screen);
  char villager_name[name_field_size] = "Isabelle";
  char gun_name[name_field_size] = "BFG";
  char demon_name[name_field_size] = "Cyberdemon";
  gun* const gun = init_gun(gun_name, 50, FAR, 16);
  villager* const villager = init_villager(villager_name, 50, gun, 1);
  demon* const demon = init_demon(NIGHTMARE, demon_name, 40, 5, CLOSE);
  if (gun == nullptr || villager == nullptr || demon == nullptr) {
    // The fight cannot start without all three; the villager owns the gun
    // only once it exists.
    if (villager != nullptr) {
      destroy_villager(villager);
    } else {
      destroy_gun(gun);
    }
    destroy_demon(demon);
    std::fputs("duel: out of memory\n", stderr);
    return EXIT_FAILURE;
  }
  pp_villager(villager);
  pp_demon(demon);

  char line[line_buffer_size];
  while (read_command(line)) {
    write_text(clear_screen);
    play_turn(villager, demon, line);
  }
  destroy_demon(demon);
  destroy_villager(villager);
  return finish_output();
}
