// The front end: starts the fight, reads one command per line and runs each
// turn, the villager's half in blue and the demon's in red.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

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

// Hands over what standard output still holds, then tells standard error of
// each thing that went wrong: `failure`, when present, with the system's
// `reason` when it is not 0, and a write that failed, since a game whose
// screen never arrived did not succeed either. The screen goes out first: on
// a terminal a clear sequence still waiting in the buffer would otherwise
// erase those lines. Gives the exit status: 0 when nothing went wrong, else 1.
[[nodiscard]] int finish(const char* failure, int reason) {
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int write_reason = errno != 0 ? errno : EIO;
  if (failure != nullptr && reason != 0) {
    std::fprintf(stderr, "duel: %s: %s\n", failure, std::strerror(reason));
  } else if (failure != nullptr) {
    std::fprintf(stderr, "duel: %s\n", failure);
  }
  if (!written) {
    std::fprintf(stderr, "duel: write error: %s\n", std::strerror(write_reason));
  }
  return failure == nullptr && written ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Reads the next command into `line`: one line, or the next 1023 characters of
// a longer one. With a person `at_keyboard` the screen is handed over first,
// or it would wait in the buffer while they look at nothing; a scripted game
// keeps writing a full buffer at a time. False once input has ended or cannot
// be read; `read_error` is then the reason of the read that failed, or 0 when
// input has ended.
[[nodiscard]] bool read_command(char (&line)[line_buffer_size], bool at_keyboard, int& read_error) {
  if (at_keyboard) {
    static_cast<void>(std::fflush(stdout));
  }
  // errno holds the reason of a write that failed earlier, still to be
  // reported at the end; a failing read must not put its own in its place.
  const int write_reason = errno;
  if (fgets_unlocked(line, line_buffer_size, stdin) == nullptr) {
    read_error = std::ferror(stdin) == 0 ? 0 : errno != 0 ? errno : EIO;
    errno = write_reason;
    return false;
  }
  // Only the line end goes; a carriage return or a blank stays part of the
  // command, and a zero byte ends it early.
  line[std::strcspn(line, "\n")] = '\0';
  return true;
}

// One turn on a cleared screen: the villager's half, then the demon's unless
// the villager's action has already ended the fight (a fallen demon does not
// strike back), both panels, and the prompt for the next command while the
// fight goes on. True while it does.
[[nodiscard]] bool play_turn(villager* villager, demon* demon, const char* line) {
  write_text(clear_screen);
  write_text(villager_colour);
  villager_action(villager, demon, line);
  write_text(default_colour);
  bool goes_on = !end_fight(villager, demon);
  if (goes_on) {
    write_text(demon_colour);
    demon_action(demon, villager);
    write_text(default_colour);
    goes_on = !end_fight(villager, demon);
  }
  pp_villager(villager);
  pp_demon(demon);
  if (goes_on) {
    write_text(prompt);
  }
  return goes_on;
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

bool end_fight(const villager* villager, const demon* demon) {
  if (villager->hp <= 0) {
    return true;  // "You died." has been written
  }
  if (demon->hp <= 0) {
    return true;  // the demon's kill message has been written
  }
  return false;
}

int main() {
  // Asked before anything is written, since asking may leave errno set.
  const bool at_keyboard = isatty(STDIN_FILENO) != 0 || isatty(STDOUT_FILENO) != 0;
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
    return finish("out of memory", 0);
  }
  pp_villager(villager);
  pp_demon(demon);
  // One turn a command, until the fight is over or input ends.
  char line[line_buffer_size];
  int read_error = 0;
  while (read_command(line, at_keyboard, read_error) && play_turn(villager, demon, line)) {
  }
  destroy_demon(demon);
  destroy_villager(villager);
  return finish(read_error != 0 ? "read error" : nullptr, read_error);
}
