#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
// Some glibc releases (2.36 among them) declare the pidfd calls without C
// linkage for C++; a second extern "C" around a header that has its own is
// harmless.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "descriptor.h"
#include "process_view.h"

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// As fail(), for a call made on the file at `path`.
[[noreturn]] void fail_on(const char* call, const std::string& path) {
  const int reason = errno;
  std::string what = call;
  what += ' ';
  what += path;
  throw std::system_error(reason, std::generic_category(), what);
}

struct pipe_ends {
  descriptor read;
  descriptor write;
};

// The runner's pipe, closed on exec. Wherever its ends land, even on a
// standard descriptor the test has closed, start_program gives the program
// copies of them placed so that none overwrites another.
void make_pipe(pipe_ends& ends) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  ends.read = descriptor(fds[0]);
  ends.write = descriptor(fds[1]);
}

// Opens the file at `path` for the program, closed on exec.
descriptor open_for_the_program(const std::string& path, int flags) {
  descriptor opened(open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!opened.open()) {
    fail_on("open", path);
  }
  return opened;
}

// The write system calls process `pid` has made, as /proc/<pid>/io counts
// them. Readable until the process is reaped.
std::int64_t write_calls_of(pid_t pid) {
  const std::string path = proc_path(pid, "io");
  const file_start io = read_start(path, 4096);
  if (io.failed_call != nullptr) {
    errno = io.error;
    fail_on(io.failed_call, path);
  }
  const std::optional<io_counts> counts = io_counts_in(io.text);
  if (!counts) {
    throw std::system_error(std::make_error_code(std::errc::bad_message), "syscw in " + path);
  }
  return counts->write_calls;
}

// What the system shows of process `pid`, for the message of a program
// stopped at its time limit, as a hint to whoever reads it (see doing_of).
std::string wait_of(pid_t pid) {
  const std::string doing = doing_of(pid);
  return doing.empty() ? "in a state the system does not show" : doing;
}

// What the program has written so far, for the message of a program that was
// stopped.
std::string outputs_of(const program_run& run, const run_options& options) {
  std::string said;
  if (options.stdout_descriptor >= 0) {
    said = "standard output goes to the test's descriptor ";
    said += std::to_string(options.stdout_descriptor);
  } else if (!options.stdout_path.empty()) {
    said = "standard output goes to ";
    said += options.stdout_path;
  } else if (run.out.empty()) {
    said = "nothing on standard output";
  } else {
    said = "standard output ends ";
    said += tail_of(run.out);
  }
  if (options.stderr_descriptor >= 0) {
    said += ", standard error goes to the test's descriptor ";
    said += std::to_string(options.stderr_descriptor);
  } else if (!run.err.empty()) {
    said += ", standard error ends ";
    said += tail_of(run.err);
  }
  return said;
}

// The started program until it has been waited for. Should anything go wrong
// before then, it is killed and reaped; once it has been reaped, or could not
// be waited for, its process id is never used again. Every signal goes
// through its pidfd, `end`, so that none reaches a process that took the pid
// of a program the system has reaped by itself (with SIGCHLD ignored); a
// program without one was reaped so already.
struct started_program {
  pid_t pid = -1;
  // Readable once the program has ended; none when it was gone already.
  descriptor end;

  explicit started_program(pid_t started) : pid(started), end(pidfd_open(started, 0)) {
    if (!end.open() && errno != ESRCH) {
      const int reason = errno;
      // Not yet reaped, the program still holds its pid: this signal
      // reaches it and no other process.
      kill(pid, SIGKILL);
      static_cast<void>(reap());
      throw std::system_error(reason, std::generic_category(), "pidfd_open");
    }
  }
  ~started_program() {
    if (pid > 0) {
      if (end.open()) {
        pidfd_send_signal(end.fd(), SIGKILL, nullptr, 0);
      }
      static_cast<void>(reap());
    }
  }
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;

  // Waits until the program has ended, leaving it unreaped: until it is
  // reaped, its pid stays its own and /proc still has what the system counted
  // of it. A program that cannot be waited for is forgotten, as wait() does.
  void wait_for_end() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) {
        pid = -1;
        fail("waitid");
      }
    }
  }

  // Reaps the program: its wait status, or nothing when it cannot be waited
  // for, as when SIGCHLD is ignored and the system has reaped it already.
  // Either way its process id is never used again.
  [[nodiscard]] std::optional<int> reap() {
    int status = 0;
    pid_t got = -1;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    pid = -1;
    if (got < 0) {
      return std::nullopt;
    }
    return status;
  }

  // The wait status. A program that cannot be waited for has no status to
  // give: a status is only ever one the program ended with.
  [[nodiscard]] int wait() {
    const std::optional<int> status = reap();
    if (!status) {
      fail("waitpid");
    }
    return *status;
  }
};

struct exchange_plan {
  const std::string& path;     // the program, for the messages
  std::string_view input;      // what goes to standard input
  const run_options& options;  // how much is read, whether input is held open
};

// The moment the time limit is reached, counted from now.
std::chrono::steady_clock::time_point deadline_in(std::chrono::milliseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  // Compared in milliseconds: the clock's nanoseconds cannot hold every limit.
  if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::time_point::max() - now)) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + limit;
}

// One output of the program as the runner collects it: its pipe's read end,
// what has been read from it, and the most that is read before its reader
// goes away.
struct sink {
  descriptor& source;
  std::string& text;
  std::size_t most;
};

// Reads from `s` once, up to `room` bytes; closes it at its end or once it
// has its most. Gives the bytes read.
std::size_t read_once(const sink& s, std::size_t room) {
  std::array<char, 65536> chunk{};
  room = std::min({room, chunk.size(), s.most - s.text.size()});
  const ssize_t n = read(s.source.fd(), chunk.data(), room);
  const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
  s.text.append(chunk.data(), got);
  if (got == 0 || s.text.size() == s.most) {
    s.source.close_now();
  }
  return got;
}

// Reads what the outputs hold now: as much as each held when asked, once, so
// that a process that keeps writing cannot keep the runner here.
void read_what_is_left(const std::array<sink, 2>& sinks) {
  for (const sink& s : sinks) {
    const int held = s.source.open() ? unread(s.source.fd()) : -1;
    if (held < 0) {
      continue;
    }
    for (auto left = static_cast<std::size_t>(held); left > 0 && s.source.open();) {
      left -= std::min(left, read_once(s, left));
    }
  }
}

// Kills the program, which has not ended by its time limit, and every
// process of its process group, which it leads, so that none it started
// outlives the test; then reaps it, and reads what is left in its outputs,
// since it may have written just before its limit, and throws `why` as
// program_stopped, with the last of its outputs.
[[noreturn]] void stop(started_program& program, const std::string& why,
                       const std::array<sink, 2>& sinks, const program_run& run,
                       const run_options& options) {
  if (program.end.open()) {
    pidfd_send_signal(program.end.fd(), SIGKILL, nullptr, 0);
    // Unreaped, the program holds its pid, and with it its group's number.
    kill(-program.pid, SIGKILL);
  }
  static_cast<void>(program.reap());
  read_what_is_left(sinks);
  throw program_stopped(why + "; " + outputs_of(run, options));
}

// Moves bytes both ways until the input has been sent, or refused, the
// program has closed its outputs and it has ended, so neither side can block
// the other however much it writes: a write to the program's input is made
// only when poll finds room for it, a read of an output only when poll finds
// bytes or its end. The input pipe is closed once sent, unless it is held
// open. Stops the program at its time limit, wherever it is.
void exchange(const exchange_plan& plan, started_program& program, pipe_ends& in, pipe_ends& out,
              pipe_ends& err, program_run& run) {
  const run_options& options = plan.options;
  // The clock of the time limit, once it runs; until then, the moment by
  // which the program must have come to where it starts.
  bool counting = !options.limit_starts_when;
  std::chrono::steady_clock::time_point deadline =
      counting ? deadline_in(options.time_limit) : deadline_in(wait_deadline);
  // The program's pidfd, which poll sees become readable once it has ended,
  // so that its end is waited for with the time limit too, whether or not it
  // has outputs to watch. A program without one was reaped by the system
  // already, as when SIGCHLD is ignored: waiting for it tells so.
  bool ended = !program.end.open();
  std::size_t sent = 0;
  bool sending = in.write.open() && !plan.input.empty();
  if (!sending && !options.input_held_open) {
    in.write.close_now();
  }
  // The most of each output that is read before its reader goes away.
  const std::array<sink, 2> sinks = {
      {{out.read, run.out, options.stdout_read_limit.value_or(SIZE_MAX)},
       {err.read, run.err, SIZE_MAX}}};
  const auto stop_at_limit = [&] {
    std::string why = plan.path;
    if (!counting) {
      why += " had not come to where its time limit starts within ";
      why += std::to_string(std::chrono::milliseconds(wait_deadline).count());
      why += " ms, ";
      why += wait_of(program.pid);
    } else if (ended) {
      why +=
          " has ended, but a process it started still holds its standard output or error open "
          "at the time limit of ";
      why += std::to_string(options.time_limit.count());
      why += " ms";
    } else {
      why += " is still running at its time limit of ";
      why += std::to_string(options.time_limit.count());
      why += " ms, ";
      why += wait_of(program.pid);
    }
    stop(program, why, sinks, run, options);
  };
  while (sending || out.read.open() || err.read.open() || !ended) {
    if (!counting && options.limit_starts_when(program.pid)) {
      counting = true;
      deadline = deadline_in(options.time_limit);
    }
    std::array<pollfd, 4> watched = {{{sending ? in.write.fd() : -1, POLLOUT, 0},
                                      {out.read.fd(), POLLIN, 0},
                                      {err.read.fd(), POLLIN, 0},
                                      {ended ? -1 : program.end.fd(), POLLIN, 0}}};
    // Until the clock runs, the runner looks again every millisecond.
    const int timeout = counting ? poll_timeout(deadline) : std::min(poll_timeout(deadline), 1);
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      fail("poll");
    }
    if (watched[3].revents != 0) {
      ended = true;
    }
    // The one look at the clock, on every wake: at the limit, the limit is
    // what stops the program, whatever else shows now. A program that keeps
    // its outputs busy wakes poll at once every time, and is stopped here
    // all the same.
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_at_limit();
    }
    if (sending && (watched[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // No more than PIPE_BUF: a pipe that poll finds with room takes that
      // much at once, so that this write never waits, however the pipe's end
      // was opened. The rest goes once the program has read some.
      const ssize_t n = write(in.write.fd(), plan.input.data() + sent,
                              std::min<std::size_t>(plan.input.size() - sent, PIPE_BUF));
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      }
      const bool refused = n < 0 && errno != EINTR;
      if (refused || sent == plan.input.size()) {
        sending = false;
        if (refused || !options.input_held_open) {
          in.write.close_now();
        }
      }
    }
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (sinks[i].source.open() && (watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        static_cast<void>(read_once(sinks[i], SIZE_MAX));
      }
    }
  }
}

// The test's environment with `extra` added; a variable of `extra` replaces
// the test's own of the same name.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> texts;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& given : extra) {
      replaced = replaced || name == given.first;
    }
    if (!replaced) {
      texts.emplace_back(text);
    }
  }
  for (const auto& [name, value] : extra) {
    std::string text = name;
    text += '=';
    text += value;
    texts.push_back(std::move(text));
  }
  return texts;
}

// Pointers to `texts`, ended by nullptr, as execve takes them.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Throws for a spawn action or attribute that could not be made: `code` is
// its errno, as these calls return it.
void check_made(int code, const char* call) {
  if (code != 0) {
    throw std::system_error(code, std::generic_category(), call);
  }
}

// How posix_spawn is to start the program: the descriptors it is to have, in
// the order they are set up, and its signals.
struct spawn_plan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};

  spawn_plan() {
    check_made(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (const int failed = posix_spawnattr_init(&attributes); failed != 0) {
      posix_spawn_file_actions_destroy(&actions);
      check_made(failed, "posix_spawnattr_init");
    }
  }
  ~spawn_plan() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  spawn_plan(const spawn_plan&) = delete;
  spawn_plan& operator=(const spawn_plan&) = delete;
};

// Fills `plan` from `sources`, copies of the caller's descriptors above the
// standard three, so that placing one of the program's three never
// overwrites the source of another; then every descriptor above the
// standard three is closed, the test's own that are not closed on exec too.
void plan_start(spawn_plan& plan, const std::array<descriptor, 3>& sources) {
  posix_spawn_file_actions_t* const actions = &plan.actions;
  for (int to = STDIN_FILENO; to <= STDERR_FILENO; ++to) {
    const int from = sources.at(static_cast<std::size_t>(to)).fd();
    if (from >= 0) {
      check_made(posix_spawn_file_actions_adddup2(actions, from, to),
                 "posix_spawn_file_actions_adddup2");
    } else {
      check_made(posix_spawn_file_actions_addclose(actions, to),
                 "posix_spawn_file_actions_addclose");
    }
  }
  check_made(posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1),
             "posix_spawn_file_actions_addclosefrom_np");
  // The test ignores SIGPIPE and may ignore or block more; the program starts
  // as a shell would start it: nothing blocked, SIGPIPE and SIGCHLD handled
  // as the system does by default.
  sigset_t none;
  sigemptyset(&none);
  sigset_t by_default;
  sigemptyset(&by_default);
  sigaddset(&by_default, SIGPIPE);
  sigaddset(&by_default, SIGCHLD);
  check_made(posix_spawnattr_setsigmask(&plan.attributes, &none), "posix_spawnattr_setsigmask");
  check_made(posix_spawnattr_setsigdefault(&plan.attributes, &by_default),
             "posix_spawnattr_setsigdefault");
  // A process group of its own, as a shell gives each job, so that a program
  // that is stopped is stopped with every process it started.
  check_made(posix_spawnattr_setpgroup(&plan.attributes, 0), "posix_spawnattr_setpgroup");
  check_made(
      posix_spawnattr_setflags(
          &plan.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP),
      "posix_spawnattr_setflags");
}

}  // namespace

std::string tail_of(std::string_view text) {
  constexpr std::size_t most = 64;
  std::string shown;
  if (text.size() > most) {
    shown = "...";
    text.remove_prefix(text.size() - most);
  }
  return shown + testing::PrintToString(std::string(text));
}

pid_t start_program(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    standard_descriptors descriptors) {
  std::array<descriptor, 3> sources;
  const std::array<int, 3> given = {descriptors.input, descriptors.output, descriptors.error};
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given.at(i) >= 0) {
      sources.at(i) = descriptor(fcntl(given.at(i), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
      if (!sources.at(i).open()) {
        fail("fcntl");
      }
    }
  }
  std::vector<std::string> argument_texts = {path};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment_texts = environment_with(environment);
  const std::vector<char*> argument_pointers = pointers_to(argument_texts);
  const std::vector<char*> environment_pointers = pointers_to(environment_texts);
  spawn_plan plan;
  plan_start(plan, sources);
  pid_t pid = -1;
  // posix_spawn gives the errno of the exec, or of the file action, that
  // failed: the child's status is never seen.
  const int failed = posix_spawn(&pid, path.c_str(), &plan.actions, &plan.attributes,
                                 argument_pointers.data(), environment_pointers.data());
  if (failed != 0) {
    throw std::system_error(failed, std::generic_category(), "posix_spawn " + path);
  }
  return pid;
}

program_run run_program(const std::string& path, std::string_view input,
                        const run_options& options) {
  // A program that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const bool input_piped =
      !options.stdin_closed && options.stdin_descriptor < 0 && options.stdin_path.empty();
  pipe_ends in;
  pipe_ends out;
  pipe_ends err;
  descriptor input_file;
  descriptor output_file;
  standard_descriptors given;
  if (options.stdout_descriptor >= 0) {
    given.output = options.stdout_descriptor;
  } else if (!options.stdout_path.empty()) {
    output_file = open_for_the_program(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    given.output = output_file.fd();
  } else {
    make_pipe(out);
    given.output = out.write.fd();
    // A reader that is gone before the program starts is gone before the
    // child exists, so that not even the child's copy, until exec, reads.
    if (options.stdout_read_limit == 0) {
      out.read.close_now();
    }
  }
  if (options.stderr_into_stdout) {
    given.error = given.output;
  } else if (options.stderr_descriptor >= 0) {
    given.error = options.stderr_descriptor;
  } else {
    make_pipe(err);
    given.error = err.write.fd();
  }
  if (options.stdin_closed) {
    given.input = -1;
  } else if (options.stdin_descriptor >= 0) {
    given.input = options.stdin_descriptor;
  } else if (!options.stdin_path.empty()) {
    input_file = open_for_the_program(options.stdin_path, O_RDONLY);
    given.input = input_file.fd();
  } else {
    make_pipe(in);
    given.input = in.read.fd();
  }
  started_program program(start_program(path, options.arguments, options.environment, given));
  in.read.close_now();
  out.write.close_now();
  err.write.close_now();
  input_file.close_now();
  output_file.close_now();
  program_run run;
  exchange({path, input_piped ? input : std::string_view(), options}, program, in, out, err, run);
  if (options.count_write_calls) {
    program.wait_for_end();
    run.write_calls = write_calls_of(program.pid);
  }
  const int status = program.wait();
  // Input held open is held until the program has ended.
  in.write.close_now();
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.exit_status = -1;
    run.signal = WTERMSIG(status);
  }
  return run;
}
