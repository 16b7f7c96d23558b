// What a test waits for of a program it has started, while the runner runs
// it: that it has taken the bytes sent, sleeps, shows stopped, has ended, or
// anything else the test sees at its own ends, as the end of an output it
// reads (read_to_the_end). Each wait looks again and again, up to
// wait_deadline, and gives up at once when the program has ended first; a wait
// that gives up is a fault of the program, and the test fails its row by name
// with what it waited for, what arrived (arrived_of) and what the program was
// doing then (doing).
#ifndef TESTS_SUPPORT_WATCHED_PROCESS_H
#define TESTS_SUPPORT_WATCHED_PROCESS_H

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "process_view.h"
#include "run_program.h"
#include "wait_deadline.h"

// Looks at `came` until it holds or `gives_up` does, for at most
// wait_deadline; true once `came` holds. What it waits for may come just as
// the wait gives up, so it looks once more then.
template <typename Came, typename GivesUp>
[[nodiscard]] bool wait_until(Came came, GivesUp gives_up) {
  const auto deadline = std::chrono::steady_clock::now() + wait_deadline;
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

// How much of `expected` the bytes that arrived, `arrived`, are, for a
// message: "120 of the 735 bytes expected arrived, ending ...", or where they depart
// from it.
[[nodiscard]] inline std::string arrived_of(std::string_view arrived, std::string_view expected) {
  std::size_t same = 0;
  while (same < arrived.size() && same < expected.size() && arrived[same] == expected[same]) {
    ++same;
  }
  std::string said = std::to_string(arrived.size()) + " bytes arrived";
  if (same == arrived.size()) {
    said = std::to_string(arrived.size()) + " of the " + std::to_string(expected.size()) +
           " bytes expected arrived";
  } else {
    said += ", departing at byte " + std::to_string(same) + " from the " +
            std::to_string(expected.size()) + " expected";
  }
  return arrived.empty() ? said : said + ", ending " + tail_of(arrived);
}

class watched_process {
 public:
  // `pid` is the program's, 0 until the runner has started it (as
  // run_options::started gives it); `stop` ends every wait, as when the test
  // has given up on the program.
  watched_process(const std::atomic<pid_t>& pid, std::stop_token stop)
      : pid_(pid), stop_(std::move(stop)) {}

  // The program's process id, or 0.
  [[nodiscard]] pid_t pid() const { return pid_.load(); }

  // Waits until the runner has started the program.
  [[nodiscard]] bool started() const {
    return wait_until([this] { return pid() != 0; }, [this] { return stop_.stop_requested(); });
  }

  // Waits until `came` holds; gives up once the program has ended.
  template <typename Came>
  [[nodiscard]] bool wait_for(Came came) const {
    return wait_until(came, [this] { return stop_.stop_requested() || has_ended(pid()); });
  }

  // Waits until the program sleeps (state 'S'). Once it has taken everything
  // it was sent and written what it owes, a program that waits for more
  // sleeps in poll or in a read; one that never sleeps spins.
  [[nodiscard]] bool asleep() const {
    return wait_for([this] { return state_of(pid()) == 'S'; });
  }

  // Stops the program with SIGSTOP, waits until it shows stopped, and
  // continues it with SIGCONT: false when it never showed stopped. Stopped by
  // the signal, it shows 'T'; should a tracer such as strace hold it, it shows
  // 't' once the tracer has seen the stop.
  [[nodiscard]] bool stop_and_continue() const {
    const pid_t stopped = pid();
    kill(stopped, SIGSTOP);
    const bool seen = wait_for([stopped] {
      const char state = state_of(stopped);
      return state == 'T' || state == 't';
    });
    kill(stopped, SIGCONT);
    return seen;
  }

  // Waits until the program has ended: a zombie, or already reaped.
  [[nodiscard]] bool ended() const {
    return wait_until([this] { return has_ended(pid()); },
                      [this] { return stop_.stop_requested(); });
  }

  // Kills the program, as a test does once a wait has given up on it: its
  // runner then returns.
  void kill_it() const {
    if (pid() != 0 && !has_ended(pid())) {
      kill(pid(), SIGKILL);
    }
  }

  // What the program was doing at this look, for a message: what the system
  // shows of it (doing_of: its state, and the kernel's name for its wait as a
  // hint) and the processor time it has used (a program that spins has used
  // much), or that it has ended.
  [[nodiscard]] std::string doing() const {
    const pid_t watched = pid();
    if (watched == 0) {
      return "the program had not started";
    }
    const std::string doing = doing_of(watched);
    if (doing.empty()) {
      return "the program had ended";
    }
    std::string said = "the program was " + doing;
    if (const std::optional<std::int64_t> ticks = cpu_ticks_of(watched)) {
      said += ", after " + std::to_string(*ticks) + " ticks of processor time";
    }
    return said;
  }

 private:
  const std::atomic<pid_t>& pid_;
  std::stop_token stop_;
};

// "waited up to <N> s for <what>", the start of every message of a wait that
// gave up.
[[nodiscard]] inline std::string waited_for(std::string_view what) {
  return "waited up to " + std::to_string(wait_deadline.count()) + " s for " + std::string(what);
}

// How the reading of an output to its end went.
enum class output_end : std::uint8_t {
  closed,   // it ended: every writer has closed it
  failed,   // a read failed, as on the far end of a terminal (EIO) once nobody holds the terminal
  ran_out,  // its end had not come by wait_deadline
};

// Reads the test's descriptor `fd` into `arrived`, as fast as bytes come,
// until its end, for at most wait_deadline in all.
[[nodiscard]] inline output_end read_to_the_end(int fd, std::string& arrived) {
  const auto deadline = std::chrono::steady_clock::now() + wait_deadline;
  std::array<char, 65536> piece{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable = {fd, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      return output_end::ran_out;
    }
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got == 0) {
      return output_end::closed;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return output_end::failed;
    }
    arrived.append(piece.data(), static_cast<std::size_t>(got));
  }
}

#endif  // TESTS_SUPPORT_WATCHED_PROCESS_H
