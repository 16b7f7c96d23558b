// Tells, from what /proc shows, when the test's child that reads one of the
// test's open files as its standard input is asleep waiting for more of it:
// in poll, or in a read of standard input, with everything the test has sent
// read. A test that sends its input piece by piece sends the next piece only
// then, so that the child has met the wait before it, whatever the machine's
// load.
#ifndef TESTS_SUPPORT_WAITING_READER_H
#define TESTS_SUPPORT_WAITING_READER_H

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "process_view.h"

// Where a reader was asleep once it had read everything sent.
enum class reader_sleep {
  in_poll,   // poll or ppoll: it waits to be told its input is readable
  in_read,   // a read of standard input, which blocks until something comes
  spinning,  // it never slept: it made read call after read call instead
  gone,      // it ended, or the test gave up waiting, before it slept there
};

// For a test's failure message.
inline void PrintTo(reader_sleep where, std::ostream* out) {
  switch (where) {
    case reader_sleep::in_poll:
      *out << "in poll";
      return;
    case reader_sleep::in_read:
      *out << "in a read of standard input";
      return;
    case reader_sleep::spinning:
      *out << "spinning, reading without a wait";
      return;
    case reader_sleep::gone:
      *out << "gone";
      return;
  }
}

class waiting_reader {
 public:
  // `fd` is the test's own descriptor for the file that the child reads as
  // its standard input (the same pipe end or terminal end, shared).
  explicit waiting_reader(int fd)
      : fd_(fd), file_(link_of("/proc/self/fd/" + std::to_string(fd))) {}

  // Counts `count` more bytes sent. Those sent before the first wait are read
  // by then: the input is empty, and a terminal's reader takes in what was
  // sent before it sleeps. Those sent after it must be in the child's count
  // of bytes read, since a byte sent to a terminal reaches its reading end a
  // moment later, and the input may look empty meanwhile.
  void sent(std::size_t count) {
    if (read_at_first_wait_) {
      sent_since_first_wait_ += count;
    }
  }

  // Called just before the test ends the input: from then on, a wait counts
  // only once the child has made a read, which finds the end.
  void ended() { read_calls_at_end_ = read_calls().value_or(0); }

  // Kills the child, as a test does with one that would never end by itself.
  void stop_child() const {
    if (pid_ != 0 && still_reading()) {
      kill(pid_, SIGKILL);
    }
  }

  // Waits until the child is asleep in poll or in a read of standard input,
  // with nothing left unread (and, after ended(), with a read made since):
  // gives which; `spinning` once it has made more read calls than any reader
  // that waits would, without sleeping; or `gone` once it has ended or `stop`
  // is requested.
  [[nodiscard]] reader_sleep wait_until_asleep(const std::stop_token& stop) {
    std::optional<std::uint64_t> calls_at_start;
    while (!stop.stop_requested()) {
      if (pid_ == 0) {
        pid_ = find_child();
      } else if (!still_reading()) {
        return reader_sleep::gone;
      } else if (const std::optional<reader_sleep> where = asleep_on_input()) {
        return *where;
      } else if (const std::optional<std::uint64_t> calls = read_calls()) {
        if (!calls_at_start) {
          calls_at_start = calls;
        } else if (*calls - *calls_at_start > most_reads_between_waits) {
          return reader_sleep::spinning;
        }
      }
      // The child moves on by itself; looking again at once would only take
      // the processor from it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return reader_sleep::gone;
  }

 private:
  [[nodiscard]] static std::string link_of(const std::string& path) {
    std::array<char, 256> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    return length > 0 ? std::string(target.data(), static_cast<std::size_t>(length)) : "";
  }

  // The test's child whose standard input is the test's file, or 0.
  [[nodiscard]] pid_t find_child() const {
    DIR* const proc = opendir("/proc");
    if (proc == nullptr) {
      return 0;
    }
    pid_t found = 0;
    while (const dirent* entry = readdir(proc)) {
      const std::string_view name = entry->d_name;
      pid_t pid = 0;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (error != std::errc() || end != name.data() + name.size()) {
        continue;
      }
      if (parent_of(pid) == getpid() && reads_file(pid)) {
        found = pid;
        break;
      }
    }
    closedir(proc);
    return found;
  }

  [[nodiscard]] bool reads_file(pid_t pid) const {
    return !file_.empty() && link_of("/proc/" + std::to_string(pid) + "/fd/0") == file_;
  }

  // False once the child has ended: gone, a zombie, or no longer reading the
  // file.
  [[nodiscard]] bool still_reading() const {
    const char state = state_of(pid_);
    return state != 0 && state != 'Z' && reads_file(pid_);
  }

  [[nodiscard]] static bool is_poll(std::int64_t number) {
#ifdef SYS_poll
    if (number == SYS_poll) {
      return true;
    }
#endif
#ifdef SYS_ppoll_time64
    if (number == SYS_ppoll_time64) {
      return true;
    }
#endif
    return number == SYS_ppoll;
  }

  // What the child has read, from its io file: bytes ("rchar") and read
  // calls ("syscr"), failed ones too.
  struct reads {
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
    bool operator==(const reads&) const = default;
  };
  [[nodiscard]] std::optional<reads> reads_so_far() const {
    const std::string io = read_start(proc_path(pid_, "io"), 4096).text;
    const std::optional<std::int64_t> bytes = count_in(io, "rchar");
    const std::optional<std::int64_t> calls = count_in(io, "syscr");
    if (!bytes || !calls || *bytes < 0 || *calls < 0) {
      return std::nullopt;
    }
    return reads{static_cast<std::uint64_t>(*bytes), static_cast<std::uint64_t>(*calls)};
  }
  [[nodiscard]] std::optional<std::uint64_t> read_calls() const {
    const std::optional<reads> so_far = reads_so_far();
    return so_far ? std::optional(so_far->calls) : std::nullopt;
  }

  [[nodiscard]] int unread() const {
    int count = -1;
    return ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
  }

  // Each file of /proc is read at its own moment, so the counts are read
  // before and after the sleep is seen, and must agree: then no read came
  // between, and the sleep is the one after the reads counted.
  [[nodiscard]] std::optional<reader_sleep> asleep_on_input() {
    const std::optional<reads> before = reads_so_far();
    const std::optional<system_call_state> call = system_call_of(pid_);
    if (!before || !call || call->running) {
      return std::nullopt;
    }
    const bool polling = is_poll(call->number);
    const bool reading = call->first_argument == STDIN_FILENO && is_read_call(pid_, call->number);
    if ((!polling && !reading) || state_of(pid_) != 'S' || unread() != 0 ||
        reads_so_far() != before) {
      return std::nullopt;
    }
    if (read_calls_at_end_ && before->calls <= *read_calls_at_end_) {
      return std::nullopt;
    }
    if (!read_at_first_wait_) {
      read_at_first_wait_ = before->bytes;
    } else if (before->bytes - *read_at_first_wait_ != sent_since_first_wait_) {
      return std::nullopt;
    }
    return polling ? reader_sleep::in_poll : reader_sleep::in_read;
  }

  int fd_;
  std::string file_;  // what /proc shows the test's descriptor as
  pid_t pid_ = 0;
  std::optional<std::uint64_t> read_at_first_wait_;
  std::uint64_t sent_since_first_wait_ = 0;
  std::optional<std::uint64_t> read_calls_at_end_;

  // Far more than a reader makes between two waits, or after the end of
  // its input: a few for each piece, and one that finds the end.
  static constexpr std::uint64_t most_reads_between_waits = 1000;
};

#endif  // TESTS_SUPPORT_WAITING_READER_H
