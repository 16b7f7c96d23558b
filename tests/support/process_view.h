// What the system counts and shows of another process without tracing it, and
// what the test sees at its own descriptors: between them, all that the tests
// learn of a program while it runs. Of the process, /proc gives its state, the
// processor time it has used and its counts of reads and writes, and the
// kernel's name for where it sleeps, which is only a hint for a message: the
// name differs from one kernel to the next. Of its own descriptors, the test
// sees how many bytes wait there unread (FIONREAD) and how much a pipe holds.
// Nothing here reads the program's memory, its system calls or its executable.
//
// Each look is at its own moment, and may change the next. Every reader of a
// process gives nothing (or 0, or "") once its file cannot be read, as after
// the process has been reaped; read_start says which call failed.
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
// /proc/<pid>/io shows its counts ("syscr: 12"); nothing when no line has it.
[[nodiscard]] std::optional<std::int64_t> count_in(std::string_view text, std::string_view name);

// What a process has read and written, as /proc/<pid>/io counts it: those of
// every thread, before and after exec, and those of every child it reaped.
struct io_counts {
  std::int64_t read_bytes = 0;   // rchar: bytes its reads brought
  std::int64_t read_calls = 0;   // syscr: read calls, failed ones too
  std::int64_t write_calls = 0;  // syscw: write calls (write, writev and the like)
  std::int64_t write_bytes = 0;  // wchar: bytes its writes took
  bool operator==(const io_counts&) const = default;
};
// The counts in the text of a /proc/<pid>/io, or nothing when one is missing.
[[nodiscard]] std::optional<io_counts> io_counts_in(std::string_view text);
[[nodiscard]] std::optional<io_counts> io_of(pid_t pid);

// Whether process `pid` has met an output that had no room from before it
// started, as a terminal stopped by Ctrl-S or a pipe already full: it has made
// a write call, and no write call of its has taken a byte.
[[nodiscard]] bool met_an_output_with_no_room(pid_t pid);

// The write calls of process `pid` and the bytes they took, for a message:
// "3 write calls made, of 0 bytes", or that they are no longer shown.
[[nodiscard]] std::string writes_of(pid_t pid);

// The processor time process `pid` has used, in its own code and in the
// kernel's on its behalf (utime and stime of /proc/<pid>/stat), in clock
// ticks; nothing when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> cpu_ticks_of(pid_t pid);

// The one-letter state of process `pid`, from /proc/<pid>/stat: 'S' asleep,
// 'R' running, 'T' stopped by a signal, 't' held by a tracer, 'Z' ended and
// not yet reaped, and so on; 0 when it cannot be read.
[[nodiscard]] char state_of(pid_t pid);

// Whether process `pid` has ended: gone from /proc, or ended and not yet
// reaped.
[[nodiscard]] bool has_ended(pid_t pid);

// The kernel's name for where process `pid` sleeps, from /proc/<pid>/wchan,
// or "" when it does not sleep or the kernel does not say.
[[nodiscard]] std::string wait_channel_of(pid_t pid);

// What process `pid` is doing at this look, in words for a message: its state
// ("asleep", "running", "stopped by a signal", "held by its tracer", "in an
// uninterruptible wait", or "in state <letter>" for another), then, as a hint,
// the kernel's name for its wait (", the kernel waiting in
// hrtimer_nanosleep") when the kernel gives one; "" once it has ended or gone.
[[nodiscard]] std::string doing_of(pid_t pid);

// The bytes waiting to be read in the test's descriptor `fd`, or -1.
[[nodiscard]] int unread(int fd);

// How many bytes the pipe of the test's descriptor `fd` holds at most
// (F_GETPIPE_SZ), or -1.
[[nodiscard]] int pipe_capacity(int fd);

// Sets O_NONBLOCK on the open file of `fd`; false when it cannot.
[[nodiscard]] bool make_non_blocking(int fd);

// Fills the empty pipe whose write end is the test's descriptor `fd`, left
// non-blocking, to its capacity, as a pipe whose reader has fallen behind is:
// with lines of letters that nothing the programs write looks like. Gives
// what went in, or nothing when the pipe could not be filled whole.
[[nodiscard]] std::optional<std::string> fill_pipe(int fd);

#endif  // TESTS_SUPPORT_PROCESS_VIEW_H
