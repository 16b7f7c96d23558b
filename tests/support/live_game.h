// A game that a test plays live, one step at a time, as a person or a program
// at its other end would: it sends some bytes, waits until the game has taken
// them and sleeps, or until a screen has arrived whole, and goes on from
// there. The Python live test has the same handle, live_game; both are
// modelled on pexpect.
//
// The handle starts the game on the descriptors its row gives it, as every
// program here starts (start_program, in run_program.h: in a process group of
// its own, with its signals as a shell leaves them), and owns the process: it
// holds its pidfd, through which every signal goes, so that none can reach a
// process that took its pid. Every wait looks again and again, within a
// deadline of its own (wait_deadline, unless the row names a shorter one), and
// gives up at once when the game has ended first. A turn takes milliseconds,
// so a wait that gives up is a fault of the game: the handle then says, in
// failure(), what it waited for, what arrived and what the game was doing, and
// kills the game; every step after that gives up at once. A row asserts on
// each wait, so that it fails by name there and its table stops with it: a
// broken game costs one deadline a table. Leaving the row, the handle kills
// the game if it is still there, reaps it, and closes the test's ends it
// holds.
//
// A test learns only what it sees at its own ends of the game's descriptors
// and what the system counts of the game without tracing it (process_view.h).
#ifndef TESTS_SUPPORT_LIVE_GAME_H
#define TESTS_SUPPORT_LIVE_GAME_H

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "process_view.h"
#include "wait_deadline.h"

// Looks at `came` until it holds or `gives_up` does, for at most `within`;
// true once `came` holds. What it waits for may come just as the wait gives
// up, so it looks once more then.
template <typename Came, typename GivesUp>
[[nodiscard]] bool wait_until(Came came, GivesUp gives_up,
                              std::chrono::milliseconds within = wait_deadline) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (came()) {
      return true;
    }
    if (gives_up() || std::chrono::steady_clock::now() >= deadline) {
      return came();
    }
    // The program moves on by itself; looking again at once would only take
    // the processor from it.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// "waited up to <N> s for <what>" (or "<N> ms", for a deadline shorter than a
// second or not a whole number of them), the start of every message of a wait
// that gave up.
[[nodiscard]] std::string waited_for(std::string_view what,
                                     std::chrono::milliseconds within = wait_deadline);

// How much of `expected` the bytes that arrived, `arrived`, are, for a
// message: "120 of the 735 bytes expected arrived, ending ...", or where they
// depart from it.
[[nodiscard]] std::string arrived_of(std::string_view arrived, std::string_view expected);

// How a row wires the game. Every descriptor here is the row's: the handle
// never changes their flags.
struct game_wiring {
  // The game's standard input, output and error, as the row made them (a
  // terminal, a pipe left non-blocking, a file): the game gets copies, and
  // the row keeps its own, to look at their flags or at the bytes unread in
  // them while the game runs, and closes them itself. Each left at -1 is a
  // pipe of the handle's instead, whose other end is the keys (input), the
  // screen (output) or the game's errors (error).
  int input = -1;
  int output = -1;
  int error = -1;
  // The test's end of the row's own input, where send() writes and which
  // end_input() ends, and the test's end of an output of the game's (a pipe,
  // a terminal or a socket), which the screen waits read: handed over, the
  // handle closes them. -1 for none; with a pipe of the handle's, its own
  // end is used.
  int keys = -1;
  int screen = -1;
  // What is already in the input when the game starts, so that no race can
  // let the game start before it is there: sent through the keys, and waited
  // for until it shows unread at the game's end of the input (at a terminal
  // that hands over whole lines, it must end with a line end).
  std::string typed_first{};
  // Arguments after the game's own name, and variables added to the test's
  // environment.
  std::vector<std::string> arguments{};
  std::vector<std::pair<std::string, std::string>> environment{};
};

// How the game ended.
struct game_exit {
  int exit_status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
};

// What the game did over a moment of one of its waits, as the system counts
// it in /proc/<pid>/io and /proc/<pid>/stat.
struct moment_seen {
  std::int64_t read_calls = 0;   // read calls made during the moment
  std::int64_t write_calls = 0;  // write calls made during the moment
  std::int64_t ticks = 0;        // clock ticks of processor time used during it
  char state = 0;                // its state at the end of the moment
};

class live_game {
 public:
  // Starts `path` wired as `wiring` says. Throws std::system_error when it
  // cannot be started, as start_program does; should the bytes typed first
  // never reach the game's end of its input, the game is not started, and
  // the handle has given up.
  live_game(const std::string& path, const game_wiring& wiring);
  ~live_game();
  live_game(const live_game&) = delete;
  live_game& operator=(const live_game&) = delete;

  // The game's process id; 0 when it was never started.
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Why the handle gave up on the game, in words; "" while it has not.
  [[nodiscard]] const std::string& failure() const { return failure_; }

  // What the game is doing at this look, for a message: what the system
  // shows of it (its state, and the kernel's name for its wait as a hint) and
  // the processor time it has used, or how it ended.
  [[nodiscard]] std::string doing() const;

  // Everything the screen waits have read of the screen so far.
  [[nodiscard]] const std::string& shown() const { return shown_; }

  // Everything the game has written to the handle's pipe of its standard
  // error so far; "" when the row gave it one of its own.
  [[nodiscard]] const std::string& errors();

  // The bytes sent that the game has not taken yet, as FIONREAD shows them at
  // the test's copy of the game's end of its input; -1 when it cannot say.
  [[nodiscard]] int untaken() const;

  // Sends `bytes` through the keys, within the deadline for room there.
  [[nodiscard]] bool send(std::string_view bytes, std::chrono::milliseconds within = wait_deadline);

  // Ends the game's input: at a terminal that hands over lines, the
  // end-of-file character, Ctrl-D, which ends the input at the start of a
  // line; at a socket, the test's side shut for sending, the screen still
  // coming back over it; else the keys closed.
  void end_input();

  // Waits until the game has taken every byte sent since the last time it
  // had: none is left unread at its end of the input, and its reads have
  // brought at least as many bytes (a terminal hands over what is written at
  // one end to the other a moment later, so that nothing unread may also
  // mean nothing there yet).
  [[nodiscard]] bool taken(std::chrono::milliseconds within = wait_deadline);

  // Waits until the game sleeps (state 'S'). Once it has taken everything it
  // was sent and written what it owes, a game that waits for more sleeps in
  // poll or in a read; one that never sleeps spins.
  [[nodiscard]] bool asleep(std::chrono::milliseconds within = wait_deadline);

  // Waits until `came` holds, `what` naming it for the message.
  [[nodiscard]] bool wait_for(std::string_view what, const std::function<bool()>& came,
                              std::chrono::milliseconds within = wait_deadline);

  // Waits until the next bytes on the screen are `expected`, whole. Reads no
  // more than that, so that a byte too many shows in the next screen; gives
  // up at the first byte that departs from it, and when the screen's output
  // ends first.
  [[nodiscard]] bool screen_arrives(std::string_view expected,
                                    std::chrono::milliseconds within = wait_deadline);

  // Reads the screen to its end, as fast as bytes come: its output closed by
  // every writer, or, at the far end of a terminal, the read error once
  // nobody holds the terminal.
  [[nodiscard]] bool screen_ends(std::chrono::milliseconds within = wait_deadline);

  // Stops the game with SIGSTOP and waits until it shows stopped: 'T', or
  // 't' once a tracer such as strace, should one hold it, has seen the stop.
  [[nodiscard]] bool stop(std::chrono::milliseconds within = wait_deadline);

  // Continues the game with SIGCONT.
  void go_on();

  // Watches the game over `moment` of a wait: its calls and processor time
  // meanwhile. With `stopped_halfway`, it is stopped halfway through and
  // continued, as a shell's job can be. Nothing, having given up, when the
  // game ended meanwhile or never showed stopped.
  [[nodiscard]] std::optional<moment_seen> watch(std::chrono::milliseconds moment,
                                                 bool stopped_halfway = false);

  // Waits until the game has ended, and reaps it; /proc/<pid>/io's final
  // counts are kept from before then (final_io).
  [[nodiscard]] std::optional<game_exit> exit(std::chrono::milliseconds within = wait_deadline);

  // What /proc/<pid>/io counted of the game once it had ended, before it was
  // reaped; nothing until exit() has seen it end.
  [[nodiscard]] const std::optional<io_counts>& final_io() const { return final_io_; }

  // Kills the game, with every process of its process group, unless it has
  // been reaped already.
  void kill();

 private:
  // What the reading of some of the screen came to.
  enum class screen_read : std::uint8_t { some, ended, late };

  [[nodiscard]] bool has_ended() const;
  // Whether a wait on the screen can begin: the handle has not given up, and
  // the row gave a screen to read (else it gives up now).
  [[nodiscard]] bool screen_to_read();
  [[nodiscard]] screen_read read_screen(std::size_t most,
                                        std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] bool wait(std::string_view what, const std::function<bool()>& came,
                          const std::function<std::string()>& seen,
                          std::chrono::milliseconds within);
  void drain_errors();
  void give_up(const std::string& why);
  [[nodiscard]] std::int64_t bytes_read() const;

  descriptor keys_;
  descriptor screen_;
  descriptor errors_end_;  // the handle's end of the game's standard error
  descriptor end_;         // the game's pidfd, until it has been reaped
  int input_ = -1;         // where the bytes the game has not taken show
  pid_t pid_ = 0;
  std::optional<game_exit> ended_as_;  // once reaped
  std::optional<io_counts> final_io_;
  std::string shown_;
  std::string errors_;
  std::string failure_;
  // The bytes sent since the game last took all, and the bytes its reads
  // had brought before the first of them.
  std::size_t sent_untaken_ = 0;
  std::int64_t read_before_ = 0;
};

#endif  // TESTS_SUPPORT_LIVE_GAME_H
