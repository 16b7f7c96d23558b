// The front end: starts the fight, reads one command per line and runs each
// turn, the villager's half in blue and the demon's in red.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/stat.h>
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

// One read takes at most 1023 characters, so a line of 1023 characters or
// more is played as several commands (at exactly 1023, its line end makes an
// empty one), and memory stays the same whatever the length of a line.
constexpr int line_buffer_size = 1024;

void reload_command(villager* villager, demon* /*demon*/) {
  // No line end: the demon's first message follows on the same line.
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

// Searched in this order; the first entry equal to the whole line wins. The
// table is as long as its entries, so no empty slot can match an empty line.
constexpr auto commands = std::to_array<command>({
    {"a", shoot},
    {"r", reload_command},
    {"h", heal_command},
    {"z+", step_forward_command},
    {"s-", step_back_command},
    {"p", prepare_command},
});

// The reason standard output has lost part of the screen, or 0 while it has
// taken everything. errno is cleared before each stretch of writes looked
// after here, so what it holds is that stretch's own failure.
[[nodiscard]] int screen_failure() {
  if (!stream_failed(stdout)) {
    return 0;
  }
  return errno != 0 ? errno : EIO;
}

// Hands over what standard output still holds, that is, flushes it; gives the
// reason it could not, or 0.
[[nodiscard]] int hand_over_screen() {
  errno = 0;
  static_cast<void>(std::fflush(stdout));
  return screen_failure();
}

// Ends the game's output, in this order:
// 1. the screen is handed over, so that on a terminal no clear sequence still
//    waiting in the buffer can erase the lines that follow;
// 2. `failure`, when present, goes to standard error, with the system's
//    `reason` when that is not 0;
// 3. when the screen was lost, for `write_reason` or in the hand-over of step
//    1, "write error" and its reason follow: a game whose screen never
//    arrived did not succeed either.
// Gives the exit status: 0 when nothing went wrong, else 1.
[[nodiscard]] int finish(const char* failure, int reason, int write_reason) {
  const int last_write_reason = hand_over_screen();
  if (write_reason == 0) {
    write_reason = last_write_reason;
  }
  if (failure != nullptr && reason != 0) {
    std::fprintf(stderr, "duel: %s: %s\n", failure, std::strerror(reason));
  } else if (failure != nullptr) {
    std::fprintf(stderr, "duel: %s\n", failure);
  }
  if (write_reason != 0) {
    std::fprintf(stderr, "duel: write error: %s\n", std::strerror(write_reason));
  }
  return failure == nullptr && write_reason == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Whether no read of standard input can ever wait: a regular file or a block
// device always has its next bytes, or its end, at hand, and a directory
// refuses every read at once. Anything else (a pipe, a terminal, a socket)
// may make a read wait for whoever writes to it. Decided once: what standard
// input is does not change while the game runs.
[[nodiscard]] bool reads_never_wait() {
  struct stat input {};
  if (fstat(STDIN_FILENO, &input) != 0) {
    return false;
  }
  return S_ISREG(input.st_mode) || S_ISBLK(input.st_mode) || S_ISDIR(input.st_mode);
}

// Whether the next read could wait, on standard input or on whoever writes
// to it. It cannot when standard input never waits, or when its buffer
// already holds a whole command, which the read takes from there; so a
// scripted game goes through no step that only a wait needs.
[[nodiscard]] bool next_read_may_wait(bool input_never_waits) {
  return !input_never_waits && !holds_whole_line(stdin, line_buffer_size - 1);
}

// Whether a read that failed for `reason` found nothing there yet: standard
// input was left non-blocking by a program that shared it before the game
// (the game itself never makes it so). The two names are one code on Linux
// and two on some other systems.
[[nodiscard]] bool nothing_arrived_yet(int reason) {
  constexpr std::array<int, 2> not_yet = {EAGAIN, EWOULDBLOCK};
  return std::find(not_yet.begin(), not_yet.end(), reason) != not_yet.end();
}

// Sleeps until standard input has something for the next read: bytes, its
// end, or a failure that the read then reports. The descriptor stays as it
// is: whoever started the game shares it, and may want it non-blocking. Gives
// the reason it could not wait, or 0.
[[nodiscard]] int wait_for_input() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Fills the part of a line that no read has reached yet. A line end: fgets
// hands one back only as the last byte of a whole command, never in the part
// of a line that a read cut short, so the first one at or after where a read
// began shows where the bytes it took end, whatever zero bytes they hold.
constexpr char not_yet_read = '\n';

// Where the bytes that the last fgets took, at `kept` and after, end. When
// it handed them back (`got_some`), the zero byte it wrote after them is just
// before the first not_yet_read byte; a C library that hands back nothing on
// a failed read may still have put there what it took, and that ends at the
// first not_yet_read byte itself.
[[nodiscard]] int end_of_read(const char (&line)[line_buffer_size], int kept, bool got_some) {
  const std::string_view after_kept(line + kept, static_cast<std::size_t>(line_buffer_size - kept));
  const std::size_t mark = after_kept.find(not_yet_read);
  if (mark == std::string_view::npos) {
    return kept;  // a read that fills the line has not failed
  }
  const int end = kept + static_cast<int>(mark);
  return got_some && end > kept ? end - 1 : end;
}

// Ends the command that `line` holds at its line end: only the line end goes;
// a carriage return or a blank stays part of the command, and a zero byte
// ends it early.
void end_command(char (&line)[line_buffer_size]) { line[std::strcspn(line, "\n")] = '\0'; }

// Reads on after a read that found nothing there yet, which may have handed
// back part of the command (`got_some`): waits for more, then reads on after
// that part, as often as it takes, so that the command is the one a blocking
// input would give. Gives what read_command gives. Marked cold: only an
// input left non-blocking comes here, and kept out of the turn loop, it costs
// a scripted game nothing.
[[nodiscard, gnu::cold]] bool read_rest_of_command(char (&line)[line_buffer_size], bool got_some,
                                                   int& read_error) {
  int kept = 0;
  for (;;) {
    kept = end_of_read(line, kept, got_some);
    // The next read goes on from there; should it take nothing, the zero
    // byte that ended the last one must not pass for a byte it took.
    line[kept] = not_yet_read;
    std::clearerr(stdin);
    read_error = wait_for_input();
    if (read_error != 0) {
      return false;
    }
    errno = 0;
    got_some = read_line(line + kept, line_buffer_size - kept, stdin) != nullptr;
    if (!stream_failed(stdin)) {
      break;
    }
    read_error = errno != 0 ? errno : EIO;
    if (!nothing_arrived_yet(read_error)) {
      return false;
    }
  }
  // At the end of input, the part of a last line without a line end that
  // came before a wait is a command too; the not_yet_read byte after it ends
  // it.
  if (!got_some && kept == 0) {
    read_error = 0;
    return false;
  }
  end_command(line);
  return true;
}

// Reads the next command into `line`: up to and including the next line end,
// but at most 1023 characters, the rest of a line being the next command.
// False once input has ended or cannot be read; `read_error` is then the
// reason of the read (or the wait) that failed, or 0 when input has ended.
//
// On an input left non-blocking, a read that `may_wait` can find nothing
// there yet; fgets then hands back the part of the line it has, if any, and
// the rest is read once it comes. The screen has been handed over already, as
// before any read that may wait. Any other failure part-way through a line
// leaves a move the player never finished, and it is not played.
[[nodiscard]] bool read_command(char (&line)[line_buffer_size], bool may_wait, int& read_error) {
  if (may_wait) {
    std::memset(line, not_yet_read, sizeof line);
  }
  errno = 0;
  const bool got_some = read_line(line, line_buffer_size, stdin) != nullptr;
  if (stream_failed(stdin)) {
    read_error = errno != 0 ? errno : EIO;
    // A read that cannot wait has no cause to find nothing there; should one,
    // the line holds no marks to tell how much it took, so it is a read error.
    if (!may_wait || !nothing_arrived_yet(read_error)) {
      return false;
    }
    return read_rest_of_command(line, got_some, read_error);
  }
  if (!got_some) {
    read_error = 0;
    return false;
  }
  end_command(line);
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
  // Cleared before the first write, so that a failure found after start-up
  // has its own reason.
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
    return finish("out of memory", 0, screen_failure());
  }
  pp_villager(villager);
  pp_demon(demon);
  // One turn a command, until the fight is over, input ends or cannot be
  // read, or the screen cannot be written: nobody plays on blind.
  char line[line_buffer_size];
  const bool input_never_waits = reads_never_wait();
  int read_error = 0;
  int write_error = screen_failure();
  bool goes_on = true;
  while (goes_on && write_error == 0) {
    // Whoever is at the other end, a person, a log or a program that chooses
    // its next move from what it sees, must have the whole turn before the
    // game waits for more; so a read that may wait comes after the screen is
    // handed over (flushed), and a scripted game writes a full buffer at a
    // time.
    const bool may_wait = next_read_may_wait(input_never_waits);
    if (may_wait) {
      write_error = hand_over_screen();
    }
    if (write_error != 0 || !read_command(line, may_wait, read_error)) {
      break;
    }
    errno = 0;
    goes_on = play_turn(villager, demon, line);
    write_error = screen_failure();
  }
  destroy_demon(demon);
  destroy_villager(villager);
  return finish(read_error != 0 ? "read error" : nullptr, read_error, write_error);
}
