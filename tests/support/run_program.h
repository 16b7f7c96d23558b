// Runs a built program as a separate process, as a script would: feeds it
// standard input and collects standard output, standard error and how it
// ended, for a program that runs to its end by itself. A game that a test
// plays step by step, waiting for each screen, is a live_game (live_game.h),
// started the same way through start_program. The C++ tests start their
// programs here (the Python live tests start theirs through subprocess), so
// each one starts the way a shell would start a job: in a process group of
// its own; whatever the test did with them, SIGPIPE and SIGCHLD have their
// default handling again and no signal is blocked (a signal the test ignores
// otherwise stays ignored, as exec leaves it); and no descriptor is open but
// its standard ones: all three, or those of them it is not to start with
// closed.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wait_deadline.h"

struct program_run {
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  int exit_status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  // The write system calls the program made, or -1 when they were not counted.
  std::int64_t write_calls = -1;
};

struct run_options {
  // Arguments after the program's own name.
  std::vector<std::string> arguments{};
  // Extra environment variables, added to the test's own; one that the test
  // has too replaces the test's own of that name.
  std::vector<std::pair<std::string, std::string>> environment{};
  // When set, standard output goes to this file (e.g. /dev/full), created or
  // emptied, instead of being collected.
  std::string stdout_path{};
  // When 0 or more, standard output is this open descriptor of the test's
  // (a pipe the test reads itself, say, left non-blocking), instead of being
  // collected; it wins over stdout_path.
  int stdout_descriptor = -1;
  // When 0 or more, standard error is this open descriptor of the test's
  // (a pipe the test reads itself, say, full and left non-blocking), instead
  // of being collected.
  int stderr_descriptor = -1;
  // When true, standard error goes where standard output goes, as `2>&1`
  // does, and what it says is in `out`, in the order it was written.
  bool stderr_into_stdout = false;
  // When set, the reader of standard output goes away after this many bytes,
  // as `| head -c N` does: with 0 it is gone before the program starts, so
  // the program's first write to standard output fails.
  std::optional<std::size_t> stdout_read_limit{};
  // When set, standard input is this file (e.g. a directory, which can be
  // opened but not read) instead of a pipe, and the input given to
  // run_program is not used.
  std::string stdin_path{};
  // When 0 or more, standard input is this open descriptor of the test's, so
  // that the test can see afterwards how far the program has read; the input
  // given to run_program is not used.
  int stdin_descriptor = -1;
  // When true, the program starts with standard input closed, as `<&-` does,
  // whatever else is asked, and the input given to run_program is not used.
  bool stdin_closed = false;
  // When true, the input pipe stays open once the input has been sent, until
  // the program has ended, as a person who types nothing more: the program
  // never sees the end of its input, and must end by itself, or be stopped at
  // its time limit (see below).
  bool input_held_open = false;
  // When true, `write_calls` counts the write system calls the program made
  // (write, writev and the like), as /proc/<pid>/io's syscw has them once it
  // has ended, before it is reaped. The count is its process's: it takes in
  // whatever the process wrote before it became the program, as a launcher
  // script that execs the program does, and what the children it waited for
  // wrote.
  bool count_write_calls = false;
  // When set, the time limit counts from the first look at which this gives
  // true of the program, given its process id, rather than from its start:
  // for a test of the limit itself, which starts the clock once the program
  // is where the row is to find it at its limit (asleep, having written what
  // it will, ended with its outputs still held). The runner asks it before
  // its first look at the program, before any input is sent, then each time
  // it wakes and at least every millisecond, until it gives true; the program
  // has wait_deadline to get there, and is stopped then otherwise. Should it
  // throw, the program is killed and reaped, and the exception goes on to
  // run_program's caller.
  std::function<bool(pid_t)> limit_starts_when{};
  // How long the program may take, from its start (or from the moment
  // limit_starts_when names) until it has ended and closed its outputs. Past
  // it, the program is killed and reaped, and run_program throws (see
  // below). By default, as long as a test waits for anything a program owes
  // it: a program that is meant to end by itself ends in milliseconds, and
  // one that hangs fails its test in seconds. A program that legitimately
  // runs long, as a game of hundreds of thousands of turns on a loaded
  // machine, under strace or a sanitizer, names a longer limit of its own.
  std::chrono::milliseconds time_limit{wait_deadline};
};

// Runs `path` with `input` on standard input, and waits for it to end. The
// input is sent whether standard output is collected or goes to a file, until
// the program has read it all or ended. Throws std::system_error when the
// program cannot be started (its code is the reason, e.g. ENOENT for a missing
// program or an output file that cannot be made), waited for, or its write
// calls counted when asked; a status is only ever one the program ended with,
// and a program that a signal ended has the signal and exit status -1.
//
// Throws program_stopped, once the program has been killed and reaped, when
// it has not ended by itself within `time_limit`. The runner does not guess
// whether a program will ever end: one blocked on held-open input, stopped by
// a signal or held by a tracer runs on to its limit, as any other. Its
// message is in one of three forms, each starting with the program's path:
// - "<path> is still running at its time limit of <N> ms, <where>": it has
//   not ended. <where> is what the system shows of it at that moment, as a
//   hint for whoever reads the message: its state ("asleep", "running",
//   "stopped by a signal", "held by its tracer"), and the kernel's name for
//   its wait, from /proc/<pid>/wchan ("the kernel waiting in
//   hrtimer_nanosleep"), when the kernel gives one.
// - "<path> has ended, but a process it started still holds its standard
//   output or error open at the time limit of <N> ms": it has ended, but its
//   outputs have not closed.
// - "<path> had not come to where its time limit starts within <N> ms,
//   <where>": limit_starts_when never gave true within wait_deadline.
// Whichever the form, the program is killed with every process of its process
// group, so that nothing it started outlives it. Then "; " and what it wrote:
// the last bytes of its standard output and standard error, with control
// bytes escaped, or that it wrote nothing, or where its standard output went.
// What is left in its outputs is read once it has been killed, so that bytes
// written just before it was stopped are in.

// What run_program throws when it stops a program that has not ended by
// itself (see above); what() is the runner's whole message.
class program_stopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

program_run run_program(const std::string& path, std::string_view input,
                        const run_options& options = {});

// The three standard descriptors a program is to start with: each a
// descriptor of the caller's, of which the program gets a copy, or -1 for
// one it starts with closed.
struct standard_descriptors {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Starts `path` with `arguments` after its own name, the test's environment
// with `environment` added (as run_options has them) and `descriptors`, as
// every program here starts (see the top of this file), and gives its
// process id; the caller waits for it. Throws std::system_error when it
// cannot be started: its code is the reason, e.g. ENOENT for a missing
// program, EBADF for a descriptor that is not open.
[[nodiscard]] pid_t start_program(
    const std::string& path, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment,
    standard_descriptors descriptors);

// The last 64 bytes of `text`, after "..." when there were more, quoted as
// GoogleTest prints a string: the screen's escape sequences, and every other
// control byte, are escaped, so that a message that quotes what a program
// wrote neither recolours nor clears the terminal that shows it.
[[nodiscard]] std::string tail_of(std::string_view text);

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H
