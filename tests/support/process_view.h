// What /proc shows of another process, as the tests read it to see where a
// program is: the system call it sleeps in, its state, its counts of reads and
// writes. Each is read at its own moment, and may change the next. Every
// reader of a process gives nothing (or 0) once its file cannot be read, as
// after the process has been reaped; read_start says which call failed.
//
// This is the one place that decides whether a program waits for input: the
// runner's held-open check and the piece-by-piece reader both ask
// input_wait_of, and a wait is new by wait_record's rule.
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

// Where a process is, as /proc/<pid>/syscall shows it: on a processor or
// ready to run, in no wait; or asleep, in a system call with its first
// argument, or outside any (number -1).
struct system_call_state {
  bool running = false;               // on a processor or ready to run
  std::int64_t number = -1;           // the system call, as the program numbers it
  std::uint64_t first_argument = 0;   // its first argument
  std::uint64_t second_argument = 0;  // its second argument
};
[[nodiscard]] std::optional<system_call_state> system_call_of(pid_t pid);

// Parses the text of a /proc/<pid>/syscall.
[[nodiscard]] std::optional<system_call_state> system_call_in(std::string_view text);

// The calls the tests tell apart.
enum class call_kind : std::uint8_t { read, poll, restart, other };

// What system call `number` is on the instruction set of the program whose
// ELF header starts `header`. A program numbers its calls as the instruction
// set it was built for does, which need not be the test's: a 32-bit build of
// the tests starts 64-bit programs such as /bin/cat, and a launcher may become
// a program built for another. `other` for an instruction set the tests do
// not know.
[[nodiscard]] call_kind call_kind_in(std::string_view header, std::int64_t number);

// The same for process `pid`, from the program it runs now, at each look; a
// wait that the kernel resumes after the process was stopped and continued
// (restart_syscall) counts as the call it resumes, which /proc/<pid>/wchan
// names.
[[nodiscard]] call_kind call_kind_of(pid_t pid, std::int64_t number);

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

// The threads of process `pid`, from /proc/<pid>/status, or 0.
[[nodiscard]] std::int64_t threads_of(pid_t pid);

// Whether descriptor `their_fd` of process `pid` is the very file the test's
// descriptor `our_fd` is: the same device and inode.
[[nodiscard]] bool same_file(pid_t pid, int their_fd, int our_fd);

// The bytes waiting to be read in the test's descriptor `fd`, or -1.
[[nodiscard]] int unread(int fd);

// How many bytes the pipe of the test's descriptor `fd` holds at most
// (F_GETPIPE_SZ), or -1.
[[nodiscard]] int pipe_capacity(int fd);

// Sets O_NONBLOCK on the open file of `fd`; false when it cannot.
[[nodiscard]] bool make_non_blocking(int fd);

// The call a process is asleep in, state 'S', its first argument, and, for a
// poll, whether it watches standard input for bytes (as the process's memory
// shows; a poll resumed after a stop, whose descriptors nothing shows, counts
// as one that does).
struct sleep_state {
  call_kind call;
  std::uint64_t first_argument;
  bool polls_input;
};
// Nothing while it runs, is stopped by a signal or held by a tracer (which
// shows the call it was in, or has just left, yet waits for nothing), or has
// gone.
[[nodiscard]] std::optional<sleep_state> asleep_in(pid_t pid);

// How a process waits for its input, at one look.
enum class input_wait : std::uint8_t {
  none,     // it is not waiting for input: running, stopped, held, or elsewhere
  in_read,  // asleep in a read of its standard input
  in_poll,  // asleep in a poll that watches its standard input for bytes
};

// Whether process `pid` is asleep (state 'S') in a read of its standard
// input, or in a poll that watches it for bytes (see sleep_state): the part
// of input_wait_of that /proc alone shows.
[[nodiscard]] input_wait asleep_on_standard_input(pid_t pid);

// Whether process `pid` waits for input: asleep (state 'S') in a read of its
// standard input, or in a poll of it (see above), with its standard input the
// very file of the test's descriptor `input` and nothing unread there. One
// that a signal has stopped, or a tracer holds, at the end of its read shows
// that read too, its bytes taken, but is not waiting: it goes on once let go.
// A process that is woken with bytes to read shows "running" until it has
// them.
[[nodiscard]] input_wait input_wait_of(pid_t pid, int input);

// The reads a process had made at its last wait for input, and what has
// been sent to it since, to tell a new wait from the one before: a process
// still asleep in the wait that the test has since sent something to shows
// that wait until it wakes. A wait is new when it is the first; when nothing
// has been sent since the last, which it is then still in; or once the
// process has completed another read call and read every byte sent since the
// last, since a terminal may hand one write over in pieces. The end of the
// input is something sent, of no bytes.
class wait_record {
 public:
  // Counts `bytes` more sent (the end of the input is 0 bytes).
  void sent(std::size_t bytes) {
    sent_since_ = true;
    bytes_since_ += bytes;
  }

  // Whether a wait seen with the process's counts `counts`, read before the
  // wait was seen, is new; if so, it becomes the last wait.
  [[nodiscard]] bool is_new(const io_counts& counts) {
    if (last_ && sent_since_ &&
        (counts.read_calls <= last_->read_calls ||
         counts.read_bytes < last_->read_bytes + static_cast<std::int64_t>(bytes_since_))) {
      return false;
    }
    last_ = counts;
    sent_since_ = false;
    bytes_since_ = 0;
    return true;
  }

 private:
  std::optional<io_counts> last_;
  bool sent_since_ = false;
  std::size_t bytes_since_ = 0;
};

// A new wait for input, and the process's counts at it.
struct input_wait_seen {
  input_wait wait;   // in_read or in_poll
  io_counts counts;  // read before the wait was seen, and the same after
};

// Whether process `pid` waits for input in a new wait (by `record`, which it
// then updates): input_wait_of with the test's descriptor `input`, or, for a
// test that has none to compare (-1), asleep_on_standard_input. Each file of
// /proc is read at its own moment, so the counts are read before and after
// the wait is seen, and must agree: then no read came between, and the wait
// is the one after the reads counted. Nothing when it does not wait so.
[[nodiscard]] std::optional<input_wait_seen> new_input_wait(pid_t pid, int input,
                                                            wait_record& record);

#endif  // TESTS_SUPPORT_PROCESS_VIEW_H
