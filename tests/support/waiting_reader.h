// Tells, from what /proc shows, when the test's child that reads one of the
// test's open files as its standard input is asleep waiting for more of it:
// in poll, or in a read of standard input, with everything the test has sent
// read (process_view's input_wait_of and wait_record decide). A test that
// sends its input piece by piece sends the next piece only then, so that the
// child has met the wait before it, whatever the machine's load.
#ifndef TESTS_SUPPORT_WAITING_READER_H
#define TESTS_SUPPORT_WAITING_READER_H

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <stop_token>
#include <thread>

#include "process_view.h"

// Where a reader was asleep once it had read everything sent.
enum class reader_sleep {
  in_poll,   // poll or ppoll: it waits to be told its input is readable
  in_read,   // a read of standard input, which blocks until something comes
  spinning,  // it never slept: it made read call after read call instead
  gone,      // it ended, or the test gave up waiting, before it slept there
  not_seen,  // it was still there, but not seen asleep within the longest wait
};

// How long wait_until_asleep looks for the child's wait: a turn of the game
// takes milliseconds, so a wait not seen by then is one the detector misses,
// and the row fails in seconds.
constexpr std::chrono::seconds longest_wait(3);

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
    case reader_sleep::not_seen:
      *out << "not seen asleep within " << longest_wait.count() << " s";
      return;
  }
}

class waiting_reader {
 public:
  // `fd` is the test's own descriptor for the file that the child reads as
  // its standard input (the same pipe end or terminal end, shared); `pid` is
  // the child's, 0 until the runner has started it.
  waiting_reader(int fd, const std::atomic<pid_t>& pid) : fd_(fd), pid_(pid) {}

  // Counts `count` more bytes sent.
  void sent(std::size_t count) { record_.sent(count); }

  // Called just before the test ends the input: from then on, a wait counts
  // only once the child has made a read, which finds the end.
  void ended() { record_.sent(0); }

  // Kills the child, as a test does with one that would never end by itself.
  void stop_child() const {
    if (still_reading()) {
      kill(pid_.load(), SIGKILL);
    }
  }

  // Stops the child with SIGSTOP and continues it with SIGCONT. Gives false
  // when, once it shows stopped, it is taken for a reader that waits: stopped,
  // it waits for nothing; or when it never shows stopped within the longest
  // wait.
  [[nodiscard]] bool stop_and_continue() const {
    if (!still_reading()) {
      return true;
    }
    const pid_t pid = pid_.load();
    kill(pid, SIGSTOP);
    // Stopped by the signal ('T'), or, should a tracer such as strace hold
    // the game, held by it once it has seen the stop ('t').
    const auto stopped = [pid] {
      const char state = state_of(pid);
      return state == 'T' || state == 't';
    };
    const auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const bool told_apart = stopped() && input_wait_of(pid, fd_) == input_wait::none;
    kill(pid, SIGCONT);
    return told_apart;
  }

  // Waits until the child is asleep in poll or in a read of standard input,
  // with nothing left unread, in a new wait: gives which; `spinning` once it
  // has made more read calls than any reader that waits would, without
  // sleeping; `gone` once it has ended or `stop` is requested; `not_seen`
  // after the longest wait.
  [[nodiscard]] reader_sleep wait_until_asleep(const std::stop_token& stop) {
    std::optional<std::int64_t> calls_at_start;
    const auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!stop.stop_requested()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return reader_sleep::not_seen;
      }
      if (pid_.load() == 0) {
        // Not started yet.
      } else if (!still_reading()) {
        return reader_sleep::gone;
      } else if (const std::optional<reader_sleep> where = asleep_on_input()) {
        return *where;
      } else if (const std::optional<io_counts> counts = io_of(pid_.load())) {
        if (!calls_at_start) {
          calls_at_start = counts->read_calls;
        } else if (counts->read_calls - *calls_at_start > most_reads_between_waits) {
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
  // False once the child has ended: gone, a zombie, or no longer reading the
  // file.
  [[nodiscard]] bool still_reading() const {
    const pid_t pid = pid_.load();
    if (pid == 0) {
      return false;
    }
    return !has_ended(pid) && same_file(pid, 0, fd_);
  }

  [[nodiscard]] std::optional<reader_sleep> asleep_on_input() {
    const std::optional<input_wait_seen> seen = new_input_wait(pid_.load(), fd_, record_);
    if (!seen) {
      return std::nullopt;
    }
    return seen->wait == input_wait::in_poll ? reader_sleep::in_poll : reader_sleep::in_read;
  }

  int fd_;
  const std::atomic<pid_t>& pid_;
  wait_record record_;

  // Far more than a reader makes between two waits, or after the end of
  // its input: a few for each piece, and one that finds the end.
  static constexpr std::int64_t most_reads_between_waits = 1000;
};

#endif  // TESTS_SUPPORT_WAITING_READER_H
