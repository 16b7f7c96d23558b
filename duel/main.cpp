// The front end: starts the fight, reads one command per line and runs each
// turn, the villager's half in blue and the demon's in red.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "console.h"
#include "duel.h"

namespace {

// Erase the whole display, then put the cursor at row 1, column 1.
constexpr std::string_view clear_screen = "\033[2J\033[1;1H";
constexpr std::string_view villager_colour = "\033[34m";  // blue foreground
constexpr std::string_view demon_colour = "\033[31m";     // red foreground
constexpr std::string_view default_colour = "\033[0m";    // back to the default rendering
constexpr std::string_view prompt = "> ";                 // no line end: typed after
// Magenta, then back to the default rendering.
constexpr std::string_view no_such_action = "\033[35mNo such action\n\033[0m";

void reload_command(villager* villager, demon* /*demon*/) {
  // No line end: the demon's first message follows on the same line.
  write_text("You reload your gun");
  reload(villager->gun);
}

void heal_command(villager* villager, demon* /*demon*/) { heal(villager); }

// A step writes only when it is refused. The distance it leaves is drawn in
// the panel at the end of the turn, so the one walk returns is not needed.
void step_forward_command(villager* villager, demon* /*demon*/) { walk(villager, +1); }

void step_back_command(villager* villager, demon* /*demon*/) { walk(villager, -1); }

// A full supply takes no dose and writes nothing. The doses held are drawn in
// the panel, so the count prepare_medicine returns is not needed.
void prepare_command(villager* villager, demon* /*demon*/) { prepare_medicine(villager); }

struct command {
  std::string_view text;           // what the player types, exactly
  void (*run)(villager*, demon*);  // the villager's action it picks
};

// The commands of the game, searched in this order; the first entry equal to
// the whole line wins. This is the one list of them: every other list, in the
// tests, the fuzz targets and the documents, is made from this table or
// checked against it (HACKING.md, "Adding a command").
constexpr auto commands = std::to_array<command>({
    {"a", shoot},
    {"r", reload_command},
    {"h", heal_command},
    {"z+", step_forward_command},
    {"s-", step_back_command},
    {"p", prepare_command},
});

// Puts "duel: <what>\n" into standard error's buffer, or, when `reason` is
// not 0, "duel: <what>: <the system's words for reason>\n".
void write_failure_line(std::string_view what, int reason) {
  write_to(standard_error, "duel: ");
  write_to(standard_error, what);
  if (reason != 0) {
    write_to(standard_error, ": ");
    write_to(standard_error, std::strerror(reason));
  }
  write_to(standard_error, "\n");
}

// Ends the game's output, in this order:
// 1. the screen is sent, so that on a terminal no clear sequence still
//    waiting in the buffer can erase the lines that follow;
// 2. `failure`, when present, goes to standard error, with the system's
//    `reason` when that is not 0;
// 3. when the screen lost bytes, now or earlier, "write error" and its reason
//    follow: a game whose screen never arrived did not succeed either.
// Standard error is sent as the screen is, from a buffer of its own, so the
// line needs no memory even when memory has run out. Gives the exit status: 0
// when nothing went wrong, else 1; a standard error that cannot be written
// has nobody left to tell.
[[nodiscard]] int finish(const char* failure, int reason) {
  const int write_reason = send_output(standard_output);
  if (failure != nullptr) {
    write_failure_line(failure, reason);
  }
  if (write_reason != 0) {
    write_failure_line("write error", write_reason);
  }
  static_cast<void>(send_output(standard_error));
  return failure == nullptr && write_reason == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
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
  // One turn a command, until the fight is over, input ends or cannot be
  // read, or the screen cannot be written: nobody plays on blind.
  input_buffer input = open_input(STDIN_FILENO);
  char line[line_buffer_size];
  int read_error = 0;
  bool goes_on = true;
  while (goes_on && screen_failure() == 0) {
    // Whoever is at the other end, a person, a log or a program that chooses
    // its next move from what it sees, has the whole screen before the game
    // waits for more; a scripted game's screen goes out a full buffer at a time.
    if (next_read_may_wait(input) && send_output(standard_output) != 0) {
      break;
    }
    if (!read_command(input, line, read_error)) {
      break;
    }
    goes_on = play_turn(villager, demon, line);
  }
  destroy_demon(demon);
  destroy_villager(villager);
  return finish(read_error != 0 ? "read error" : nullptr, read_error);
}
