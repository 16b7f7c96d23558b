/*
 * Runs one program as a child process and lets a test type to it, read its screen and standard
 * error, stop and resume it, and learn how it ended, with a deadline on each wait. The constructor
 * wires up the descriptors, sends the first input and starts the child, whose pidfd then stays
 * open until the child is reaped. The first wait that fails goes through give_up, which records
 * why and kills the child; later sends, waits and screen reads then return at once, so the first
 * cause is the one reported. Waiting also drains standard error, so that a talkative child is not
 * held up by a full pipe.
 */
#include "live_game.h"

#include <fcntl.h>
#include <signal.h>
// Some glibc releases (2.36 among them) declare the pidfd calls without C
// linkage for C++; a second extern "C" around a header that has its own is
// harmless.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "run_program.h"

namespace {

// Call this straight after the failing system call, since it reads errno and anything in between
// may change it.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A pipe of the handle's, closed on exec, into its read and write ends.
void make_pipe(descriptor& read_end, descriptor& write_end) {
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  read_end = descriptor(ends[0]);
  write_end = descriptor(ends[1]);
}

// "status <N>" or "signal <N>", as the game ended.
std::string how_ended(const game_exit& end) {
  // A nonzero signal decides the wording, so an exit with status 0 reads "status 0" and a death by
  // signal 9 reads "signal 9".
  std::string said = end.signal != 0 ? "signal " : "status ";
  said += std::to_string(end.signal != 0 ? end.signal : end.exit_status);
  return said;
}

}  // namespace

std::string waited_for(std::string_view what, std::chrono::milliseconds within) {
  std::string said = "waited up to ";
  said += deadline_in_words(within);
  said += " for ";
  said += what;
  return said;
}

// Counts the bytes that agree from the start and words the result by where they stop. With "abcd"
// expected, "ab" gives "2 of the 4 bytes expected arrived", while "abX" gives "3 bytes arrived,
// departing at byte 2 from the 4 expected"; bytes count from 0. Text that runs on past the
// expected end also counts as departing, at the expected length.
std::string arrived_of(std::string_view arrived, std::string_view expected) {
  std::size_t same = 0;
  while (same < arrived.size() && same < expected.size() && arrived[same] == expected[same]) {
    ++same;
  }
  std::string said = std::to_string(arrived.size());
  if (same == arrived.size()) {
    said += " of the ";
    said += std::to_string(expected.size());
    said += " bytes expected arrived";
  } else {
    said += " bytes arrived, departing at byte ";
    said += std::to_string(same);
    said += " from the ";
    said += std::to_string(expected.size());
    said += " expected";
  }
  if (!arrived.empty()) {
    said += ", ending ";
    said += tail_of(arrived);
  }
  return said;
}

// A bad wiring or a failed system call throws, but input that cannot be delivered before the start
// only sets failure_ and returns. The handle then exists with pid_ still 0 and no pidfd, which the
// other methods read as a game that never started.
live_game::live_game(const std::string& path, const game_wiring& wiring)
    : keys_(wiring.keys), screen_(wiring.screen), input_(wiring.input) {
  // A game that is gone, or has closed its input, must not kill the test
  // with SIGPIPE when the test sends it more.
  signal(SIGPIPE, SIG_IGN);
  // The game's ends are locals, so the handle does not keep them beyond the constructor. A write
  // end of the screen's pipe left open here would keep screen_ends from ever seeing the output
  // end.
  descriptor game_input;
  descriptor game_output;
  descriptor game_error;
  if (wiring.input < 0) {
    if (keys_.open()) {
      throw std::invalid_argument("keys given for an input of the handle's own");
    }
    make_pipe(game_input, keys_);
    // Its write end shows what is unread in the pipe as well as its read end.
    input_ = keys_.fd();
  }
  if (wiring.output < 0) {
    if (screen_.open()) {
      throw std::invalid_argument("a screen given for an output of the handle's own");
    }
    make_pipe(screen_, game_output);
  }
  if (wiring.error < 0) {
    make_pipe(errors_end_, game_error);
    // Read whenever the handle looks, as far as it goes, without waiting.
    if (fcntl(errors_end_.fd(), F_SETFL, O_NONBLOCK) != 0) {
      fail("fcntl");
    }
  }
  if (!wiring.typed_first.empty()) {
    // Counted from nothing: the game has read nothing of its input yet.
    if (!send(wiring.typed_first)) {
      return;
    }
    const auto typed = static_cast<int>(wiring.typed_first.size());
    // The game starts only after all these bytes are there to read. There is no process yet that
    // could end, so the second callback says false and only the deadline cuts the wait short.
    if (!wait_until([&] { return untaken() == typed; }, [] { return false; })) {
      failure_ = waited_for("the bytes typed first to reach the game's end of its input");
      failure_ += ": ";
      failure_ += std::to_string(untaken());
      failure_ += " of the ";
      failure_ += std::to_string(typed);
      failure_ += " there";
      return;
    }
  }
  // A descriptor given in the wiring wins over the handle's own pipe; the pipe's end is used only
  // where the wiring holds a negative number.
  pid_ = start_program(path, wiring.arguments, wiring.environment,
                       {wiring.input >= 0 ? wiring.input : game_input.fd(),
                        wiring.output >= 0 ? wiring.output : game_output.fd(),
                        wiring.error >= 0 ? wiring.error : game_error.fd()});
  // From here on an open end_ means that the child has not been reaped and pid_ is still its own.
  // The destructor, kill and go_on rely on this before they signal or wait.
  end_ = descriptor(pidfd_open(pid_, 0));
  if (!end_.open()) {
    // Saved first, because kill and waitpid may overwrite errno. The child has to be reaped here
    // as well: a constructor that throws gets no destructor call.
    const int reason = errno;
    // Not yet reaped, the game still holds its pid: this one signal reaches
    // it and no other process.
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    throw std::system_error(reason, std::generic_category(), "pidfd_open");
  }
}

live_game::~live_game() {
  // After exit has reaped the game end_ is closed, and waiting again on a pid that may have been
  // reused is avoided. Otherwise the kill comes first, so that waitpid has an end to collect.
  if (end_.open()) {
    kill();
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

const std::string& live_game::errors() {
  drain_errors();
  return errors_;
}

int live_game::untaken() const { return input_ >= 0 ? unread(input_) : -1; }

bool live_game::has_ended() const {
  // Without a pidfd there are two cases: pid_ is 0 when the game never started, which is not an
  // end, and nonzero once exit has reaped it, which is.
  if (!end_.open()) {
    return pid_ != 0;
  }
  // A pidfd becomes readable when its process terminates, so a poll with timeout 0 tells without
  // waiting and without reaping.
  pollfd ended = {end_.fd(), POLLIN, 0};
  return poll(&ended, 1, 0) > 0;
}

std::int64_t live_game::bytes_read() const {
  // Before the start the count is 0, which gives send a baseline for the bytes typed first.
  const std::optional<io_counts> counts = pid_ != 0 ? io_of(pid_) : std::nullopt;
  return counts ? counts->read_bytes : 0;
}

// Tries the surest source first: the end exit has recorded, then an end not yet reaped, then what
// the live process is doing.
std::string live_game::doing() const {
  if (pid_ == 0) {
    return "the game had not started";
  }
  std::string said = "the game had ended with ";
  if (ended_as_) {
    said += how_ended(*ended_as_);
    return said;
  }
  // Zeroed because waitid with WNOHANG also returns 0 when the child has not ended, and si_pid is
  // then 0 rather than the child's. WNOWAIT leaves the child to be reaped, so exit can still
  // collect its status.
  siginfo_t info{};
  if (end_.open() &&
      waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    game_exit end;
    if (info.si_code == CLD_EXITED) {
      end.exit_status = info.si_status;
    } else {
      end.signal = info.si_status;
    }
    said += how_ended(end);
    return said;
  }
  const std::string doing = doing_of(pid_);
  if (doing.empty()) {
    return "the game had ended";
  }
  said = "the game was ";
  said += doing;
  if (const std::optional<std::int64_t> ticks = cpu_ticks_of(pid_)) {
    said += ", after ";
    said += std::to_string(*ticks);
    said += " ticks of processor time";
  }
  return said;
}

// Reads until the pipe is empty, which the nonblocking end reports as an error, or until its end,
// which closes it. Does nothing when the wiring supplied its own standard error.
void live_game::drain_errors() {
  std::array<char, 4096> piece{};
  while (errors_end_.open()) {
    const ssize_t got = read(errors_end_.fd(), piece.data(), piece.size());
    if (got > 0) {
      errors_.append(piece.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      errors_end_.close_now();
    } else if (errno != EINTR) {
      return;  // nothing more for now
    }
  }
}

// The description is taken before the kill, so that it tells what the game was doing when the wait
// failed and not that it died of SIGKILL. A second call keeps the first reason and only kills
// again.
void live_game::give_up(const std::string& why) {
  if (failure_.empty()) {
    failure_ = why;
    failure_ += "; ";
    failure_ += doing();
    if (!errors().empty()) {
      failure_ += "; standard error ends ";
      failure_ += tail_of(errors_);
    }
  }
  kill();
}

void live_game::kill() {
  if (end_.open()) {
    pidfd_send_signal(end_.fd(), SIGKILL, nullptr, 0);
    // Unreaped, the game holds its pid, and with it its group's number.
    ::kill(-pid_, SIGKILL);
  }
}

// The core of the waits on a condition: `came` is polled until it holds, the game ends or time
// runs out. `seen` is called only on failure, to add what was observed to the message.
bool live_game::wait(std::string_view what, const std::function<bool()>& came,
                     const std::function<std::string()>& seen, std::chrono::milliseconds within) {
  if (!failure_.empty()) {
    return false;
  }
  const bool held = wait_until(
      came,
      [this] {
        drain_errors();
        return has_ended();
      },
      within);
  if (!held) {
    std::string why = waited_for(what, within);
    if (const std::string details = seen(); !details.empty()) {
      why += ": ";
      why += details;
    }
    give_up(why);
  }
  return held;
}

bool live_game::wait_for(std::string_view what, const std::function<bool()>& came,
                         std::chrono::milliseconds within) {
  return wait(
      what, came, [] { return std::string(); }, within);
}

// Returns true once the input has accepted all the bytes, which does not mean that the game has
// read them; taken waits for that.
bool live_game::send(std::string_view bytes, std::chrono::milliseconds within) {
  if (!failure_.empty()) {
    return false;
  }
  if (!keys_.open()) {
    give_up("no keys to send through: the input has ended, or the row gave none");
    return false;
  }
  // The baseline is set only by the first send since the last successful taken. Sends of 2 and 3
  // bytes with no taken between them share it, and sent_untaken_ reaches 5.
  if (sent_untaken_ == 0) {
    read_before_ = bytes_read();
  }
  const auto deadline = std::chrono::steady_clock::now() + within;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd room = {keys_.fd(), POLLOUT, 0};
    const int ready = poll(&room, 1, poll_timeout(deadline));
    if (ready > 0) {
      // No more than PIPE_BUF: a pipe that poll finds with room takes that
      // much at once, so that the write never waits.
      const ssize_t got = write(keys_.fd(), bytes.data() + sent,
                                std::min<std::size_t>(bytes.size() - sent, PIPE_BUF));
      if (got > 0) {
        sent += static_cast<std::size_t>(got);
        continue;
      }
      // EINTR and EAGAIN are worth another try until the deadline. Anything else is final, such as
      // EPIPE from a reader that is gone, which arrives as an error because SIGPIPE is ignored.
      if (got < 0 && errno != EINTR && errno != EAGAIN) {
        std::string why = "the game's input refused the bytes sent, after ";
        why += std::to_string(sent);
        why += " of ";
        why += std::to_string(bytes.size());
        why += ": ";
        why += std::strerror(errno);
        give_up(why);
        return false;
      }
    } else if (ready < 0 && errno != EINTR) {
      fail("poll");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string what = "the game's input to take the ";
      what += std::to_string(bytes.size());
      what += " bytes sent";
      std::string why = waited_for(what, within);
      why += ": it took ";
      why += std::to_string(sent);
      give_up(why);
      return false;
    }
  }
  sent_untaken_ += bytes.size();
  return true;
}

// How an input ends depends on its kind. A terminal in line mode needs its end-of-file character,
// a socket has only its sending half shut so that it can still be read, and a pipe ends when its
// write end closes.
void live_game::end_input() {
  if (!keys_.open()) {
    return;
  }
  termios settings{};
  if (tcgetattr(keys_.fd(), &settings) == 0 && (settings.c_lflag & ICANON) != 0) {
    const char end_of_file = static_cast<char>(settings.c_cc[VEOF]);
    static_cast<void>(write(keys_.fd(), &end_of_file, 1));
    return;
  }
  struct stat kind {};
  if (fstat(keys_.fd(), &kind) == 0 && S_ISSOCK(kind.st_mode)) {
    shutdown(keys_.fd(), SHUT_WR);
    return;
  }
  keys_.close_now();
}

// An empty input is not proof enough, so the game's own count of bytes read must also have grown
// by what was sent: from a baseline of 100, sends of 2 and 3 bytes need 105. A failed wait leaves
// the tally as it was.
bool live_game::taken(std::chrono::milliseconds within) {
  const std::int64_t owed = read_before_ + static_cast<std::int64_t>(sent_untaken_);
  std::string what = "the game to take the ";
  what += std::to_string(sent_untaken_);
  what += " bytes sent";
  const bool came = wait(
      what, [&] { return untaken() == 0 && bytes_read() >= owed; },
      [&] {
        std::string seen = std::to_string(untaken());
        seen += " bytes unread at the game's end of its input, and its reads had brought ";
        seen += std::to_string(bytes_read() - read_before_);
        seen += " bytes since the first was sent";
        return seen;
      },
      within);
  if (came) {
    sent_untaken_ = 0;
  }
  return came;
}

bool live_game::asleep(std::chrono::milliseconds within) {
  return wait_for(
      "the game to sleep", [this] { return state_of(pid_) == 'S'; }, within);
}

// Appends the bytes of one successful read, at most `most` of them, to shown_. Interrupted or
// empty-handed tries are repeated, and `late` is returned only when the clock confirms that the
// deadline has passed.
live_game::screen_read live_game::read_screen(std::size_t most,
                                              std::chrono::steady_clock::time_point deadline) {
  std::array<char, 65536> piece{};
  for (;;) {
    drain_errors();
    pollfd readable = {screen_.fd(), POLLIN, 0};
    const int ready = poll(&readable, 1, poll_timeout(deadline));
    if (ready > 0) {
      const ssize_t got = read(screen_.fd(), piece.data(), std::min(most, piece.size()));
      if (got > 0) {
        shown_.append(piece.data(), static_cast<std::size_t>(got));
        return screen_read::some;
      }
      // A read error is the end at the far end of a terminal (EIO) once
      // nobody holds the terminal.
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        return screen_read::ended;
      }
    } else if (ready == 0 || errno != EINTR) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return screen_read::late;
      }
    }
  }
}

bool live_game::screen_to_read() {
  if (!failure_.empty()) {
    return false;
  }
  if (!screen_.open()) {
    give_up("no screen to read: the row gave none");
    return false;
  }
  return true;
}

// Compares after each piece, so a wrong byte fails at once instead of at the deadline. Only bytes
// arriving after the call are compared, as `start` marks what shown_ already held.
bool live_game::screen_arrives(std::string_view expected, std::chrono::milliseconds within) {
  if (!screen_to_read()) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + within;
  const std::size_t start = shown_.size();
  for (;;) {
    const std::string_view arrived = std::string_view(shown_).substr(start);
    std::string why;
    if (expected.substr(0, arrived.size()) != arrived) {
      why = "the screen departs from the one expected: ";
      why += arrived_of(arrived, expected);
      give_up(why);
      return false;
    }
    if (arrived.size() == expected.size()) {
      return true;
    }
    // Asks for no more than is missing: with 4 of 10 bytes there, at most 6. Output beyond the
    // expected screen stays unread for the next call.
    const screen_read got = read_screen(expected.size() - arrived.size(), deadline);
    if (got == screen_read::some) {
      continue;
    }
    std::string what = "a screen of ";
    what += std::to_string(expected.size());
    what += " bytes";
    why = got == screen_read::late ? waited_for(what, within)
                                   : "the screen's output ended before " + what;
    why += ": ";
    why += arrived_of(std::string_view(shown_).substr(start), expected);
    give_up(why);
    return false;
  }
}

bool live_game::screen_ends(std::chrono::milliseconds within) {
  if (!screen_to_read()) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + within;
  const std::size_t start = shown_.size();
  for (;;) {
    // SIZE_MAX sets no limit of its own; read_screen still takes at most its buffer's size at a
    // time.
    const screen_read got = read_screen(SIZE_MAX, deadline);
    if (got == screen_read::ended) {
      return true;
    }
    if (got == screen_read::late) {
      std::string why = waited_for("the screen's output to end", within);
      why += ": ";
      why += std::to_string(shown_.size() - start);
      why += " bytes arrived meanwhile";
      if (shown_.size() > start) {
        why += ", ending ";
        why += tail_of(std::string_view(shown_).substr(start));
      }
      give_up(why);
      return false;
    }
  }
}

bool live_game::stop(std::chrono::milliseconds within) {
  if (!failure_.empty()) {
    return false;
  }
  pidfd_send_signal(end_.fd(), SIGSTOP, nullptr, 0);
  // The signal takes effect some time after it is sent, so the state is watched until it shows.
  // 't' is the stop of a traced process and counts as well.
  return wait_for(
      "the game to show stopped by SIGSTOP",
      [this] {
        const char state = state_of(pid_);
        return state == 'T' || state == 't';
      },
      within);
}

void live_game::go_on() {
  if (end_.open()) {
    pidfd_send_signal(end_.fd(), SIGCONT, nullptr, 0);
  }
}

// Takes the counters before and after the moment and returns the differences, together with the
// state at its end.
std::optional<moment_seen> live_game::watch(std::chrono::milliseconds moment,
                                            bool stopped_halfway) {
  if (!failure_.empty()) {
    return std::nullopt;
  }
  const std::optional<io_counts> before = io_of(pid_);
  const std::optional<std::int64_t> ticks_before = cpu_ticks_of(pid_);
  if (stopped_halfway) {
    std::this_thread::sleep_for(moment / 2);
    if (!stop()) {
      return std::nullopt;
    }
    go_on();
    // The remainder, not a second half, so that rounding loses nothing: 5 ms is slept as 2 and
    // then 3.
    std::this_thread::sleep_for(moment - moment / 2);
  } else {
    std::this_thread::sleep_for(moment);
  }
  const std::optional<io_counts> after = io_of(pid_);
  const std::optional<std::int64_t> ticks_after = cpu_ticks_of(pid_);
  moment_seen seen;
  seen.state = state_of(pid_);
  // The end is checked after the readings, so a game still running here was running for all of
  // them. Counters that could not be read are reported the same way.
  if (has_ended() || !before || !after || !ticks_before || !ticks_after) {
    std::string why = "the game ended within a moment of ";
    why += std::to_string(moment.count());
    why += " ms of its wait";
    give_up(why);
    return std::nullopt;
  }
  seen.read_calls = after->read_calls - before->read_calls;
  seen.write_calls = after->write_calls - before->write_calls;
  seen.ticks = *ticks_after - *ticks_before;
  return seen;
}

std::optional<game_exit> live_game::exit(std::chrono::milliseconds within) {
  // The remembered end comes before the failure check, so it can be asked for again even if
  // something failed after it.
  if (ended_as_) {
    return ended_as_;
  }
  if (!failure_.empty()) {
    return std::nullopt;
  }
  // Until the pidfd shows the end: only then is the game reaped, so that no
  // wait here can outlast the deadline.
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    drain_errors();
    // Standard error is watched too, so that its output wakes the loop to be drained while the
    // game is still finishing. Once closed, its place holds -1, which poll skips.
    std::array<pollfd, 2> watched = {
        {{end_.fd(), POLLIN, 0}, {errors_end_.open() ? errors_end_.fd() : -1, POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), poll_timeout(deadline)) < 0 && errno != EINTR) {
      fail("poll");
    }
    if (watched[0].revents != 0) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      give_up(waited_for("the game to end", within));
      return std::nullopt;
    }
  }
  // Must come before waitpid: reaping frees the pid, and its counters can no longer be looked up.
  final_io_ = io_of(pid_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  // Marks the game as reaped, so that kill, go_on and the destructor leave alone a pid that may
  // now belong to another process.
  end_.close_now();
  game_exit end;
  if (WIFEXITED(status)) {
    end.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  ended_as_ = end;
  // Picks up what the game wrote to standard error between the last look and its end.
  drain_errors();
  return ended_as_;
}
