// What /proc shows of another process, as the tests read it to see where a
// program is: the system call it sleeps in, its state, its counts of reads and
// writes. Each is read at its own moment, and may change the next. Every
// reader of a process gives nothing (or 0) once its file cannot be read, as
// after the process has been reaped; read_start says which call failed.
#ifndef TESTS_SUPPORT_PROCESS_VIEW_H
#define TESTS_SUPPORT_PROCESS_VIEW_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The first bytes of a file, up to `most` and at most 4096: the whole of a
// small file of /proc. Names the call that failed, and its errno, when it
// cannot be read.
struct file_start {
  std::string text;                   // what was read
  const char* failed_call = nullptr;  // "open" or "read" when one failed
  int error = 0;                      // that call's errno
};
[[nodiscard]] file_start read_start(const std::string& path, std::size_t most);

// "/proc/<pid>/<name>".
[[nodiscard]] std::string proc_path(pid_t pid, const char* name);

// The number after "<name>:" and its blanks on a line of `text`, as
// /proc/<pid>/io ("syscr: 12") and /proc/<pid>/status ("Threads:\t1") show
// their counts; nothing when no line has it.
[[nodiscard]] std::optional<std::int64_t> count_in(std::string_view text, std::string_view name);

// Where a process is, as /proc/<pid>/syscall shows it: on a processor or
// ready to run, in no wait; or asleep, in a system call with its first
// argument, or outside any (number -1).
struct system_call_state {
  bool running = false;              // on a processor or ready to run
  std::int64_t number = -1;          // the system call, as the program numbers it
  std::uint64_t first_argument = 0;  // its first argument
};
[[nodiscard]] std::optional<system_call_state> system_call_of(pid_t pid);

// Whether system call `number`, as process `pid` shows it, is read. A program
// numbers its calls as the instruction set it was built for does, which need
// not be the test's: a 32-bit build of the tests starts 64-bit programs such
// as /bin/cat, and a launcher may become a program built for another. So the
// number is taken from the program the process runs now, at each look.
[[nodiscard]] bool is_read_call(pid_t pid, std::int64_t number);

// The one-letter state of process `pid`, from /proc/<pid>/stat: 'S' asleep,
// 'R' running, 'T' stopped by a signal, 't' held by a tracer, 'Z' ended and
// not yet reaped, and so on; 0 when it cannot be read.
[[nodiscard]] char state_of(pid_t pid);

// The parent of process `pid`, from /proc/<pid>/stat, or 0.
[[nodiscard]] pid_t parent_of(pid_t pid);

#endif  // TESTS_SUPPORT_PROCESS_VIEW_H
