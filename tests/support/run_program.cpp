#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// As fail(), for a call made on the file at `path`.
[[noreturn]] void fail_on(const char* call, const std::string& path) {
  const int reason = errno;
  throw std::system_error(reason, std::generic_category(), call + (" " + path));
}

// One of the runner's descriptors, closed on every way out of run_program.
struct descriptor {
  int fd = -1;

  descriptor() = default;
  ~descriptor() { close_now(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  void close_now() {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  [[nodiscard]] bool open() const { return fd >= 0; }
};

struct pipe_ends {
  descriptor read;
  descriptor write;
};

// Moves `fd` above the three standard descriptors, still closed on exec. A
// test run with one of them closed would otherwise get a pipe end or a file
// there, and setting up the program's own three would overwrite it. Gives -1,
// with `fd` closed, when it cannot.
int above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int reason = errno;
  close(fd);
  errno = reason;
  return moved;
}

void make_pipe(pipe_ends& ends) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  ends.read.fd = above_standard(fds[0]);
  ends.write.fd = above_standard(fds[1]);
  if (!ends.read.open() || !ends.write.open()) {
    fail("fcntl");
  }
}

// The runner's end of the input pipe must never block: a program that is busy
// filling its output pipe reads nothing meanwhile, and a blocking write of the
// rest of the input would then wait for ever while its output is not drained.
void make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fail("fcntl");
  }
}

// The step at which the child could not become the program.
enum class start_step : int { open_file, place_descriptor, execute };

// What the child tells the runner through the report pipe when the program
// cannot be started: the step that failed and its errno.
struct start_failure {
  start_step step;
  int error;
};

// The call behind `step`, for the runner's error message.
const char* call_of(start_step step) {
  switch (step) {
    case start_step::open_file:
      return "open";
    case start_step::place_descriptor:
      return "dup2";
    case start_step::execute:
      return "execve";
  }
  return "start";
}

// --- The child's part, from here to become_program: these functions run only
// in the child, between fork and exec, and so make only async-signal-safe
// calls. Everything else in this file runs in the runner.

// Tells the runner, through `report`, that `step` failed with errno, and ends
// the child. The status is never seen: the runner throws instead.
[[noreturn]] void give_up(int report, start_step step) {
  const start_failure failure{step, errno};
  // One write of a few bytes into an empty pipe: whole, or not at all.
  [[maybe_unused]] const ssize_t sent = write(report, &failure, sizeof failure);
  _exit(step == start_step::execute ? 127 : 126);
}

// Makes `from` the program's descriptor `to`, and closes `from`.
void place(int from, int to, int report) {
  if (from < 0 || dup2(from, to) < 0) {
    give_up(report, start_step::place_descriptor);
  }
  close(from);
}

// Opens `path` for the program's descriptor `to`.
void place_file(const std::string& path, int flags, int to, int report) {
  const int opened = open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (opened < 0) {
    give_up(report, start_step::open_file);
  }
  place(above_standard(opened), to, report);
}

// The descriptors the program is to have, from the child's copies of the
// runner's pipes; every other descriptor is closed on exec.
struct program_ends {
  int in;      // the input pipe's read end, or -1
  int out;     // the output pipe's write end, or -1
  int err;     // the error pipe's write end, or -1
  int report;  // the report pipe's write end, closed on exec
};

// Gives the program its standard output and standard error.
void place_outputs(const program_ends& ends, const run_options& options) {
  if (options.stdout_path.empty()) {
    place(ends.out, STDOUT_FILENO, ends.report);
  } else {
    place_file(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO, ends.report);
  }
  if (options.stderr_into_stdout) {
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
      give_up(ends.report, start_step::place_descriptor);
    }
  } else {
    place(ends.err, STDERR_FILENO, ends.report);
  }
}

// Gives the program its standard input. Last, so that nothing opened for the
// outputs can land on a closed standard input.
void place_input(const program_ends& ends, const run_options& options) {
  if (options.stdin_closed) {
    close(STDIN_FILENO);
  } else if (options.stdin_descriptor >= 0) {
    if (dup2(options.stdin_descriptor, STDIN_FILENO) < 0) {
      give_up(ends.report, start_step::place_descriptor);
    }
  } else if (!options.stdin_path.empty()) {
    place_file(options.stdin_path, O_RDONLY, STDIN_FILENO, ends.report);
  } else {
    place(ends.in, STDIN_FILENO, ends.report);
  }
}

// Closes every descriptor above the standard three but the report pipe's,
// which closes on exec itself, telling the runner the program has started.
// Whatever the test was started with stays with the test.
void close_all_but_report(int report) {
  const auto spared = static_cast<unsigned int>(report);
  if (spared > STDERR_FILENO + 1) {
    close_range(STDERR_FILENO + 1, spared - 1, 0);
  }
  close_range(spared + 1, ~0U, 0);
}

[[noreturn]] void become_program(const char* path, char* const* arguments, char* const* environment,
                                 const program_ends& ends, const run_options& options) {
  place_outputs(ends, options);
  place_input(ends, options);
  close_all_but_report(ends.report);
  // The test ignores SIGPIPE and may ignore or block more; the program starts
  // as a shell would start it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  execve(path, arguments, environment);
  give_up(ends.report, start_step::execute);
}

// --- The runner's part again: the end of what runs in the child.

// Waits until the child has become the program or given up. The report pipe's
// write end closes on exec, so end of file with nothing read means the program
// is running; otherwise gives why it could not be started.
std::optional<start_failure> start_report(const descriptor& report) {
  std::array<char, sizeof(start_failure)> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(report.fd, bytes.data() + got, bytes.size() - got);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("read");
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) {
    return std::nullopt;
  }
  start_failure failure{start_step::execute, EIO};  // a short report, which one write never gives
  if (got == bytes.size()) {
    std::memcpy(&failure, bytes.data(), bytes.size());
  }
  return failure;
}

// The write system calls process `pid` has made, as /proc/<pid>/io counts
// them: those of every thread, before and after exec, and those of every
// child it reaped. Readable until the process is reaped.
std::int64_t write_calls_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  descriptor io;
  io.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (!io.open()) {
    fail_on("open", path);
  }
  std::array<char, 4096> bytes{};
  std::size_t size = 0;
  ssize_t n = 0;
  while (size < bytes.size() && (n = read(io.fd, bytes.data() + size, bytes.size() - size)) != 0) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail_on("read", path);
    }
    size += static_cast<std::size_t>(n);
  }
  const std::string_view text(bytes.data(), size);
  constexpr std::string_view key = "\nsyscw: ";
  const std::size_t at = text.find(key);
  std::int64_t calls = -1;
  if (at != std::string_view::npos) {
    const char* first = text.data() + at + key.size();
    std::from_chars(first, text.data() + text.size(), calls);
  }
  if (calls < 0) {
    throw std::system_error(std::make_error_code(std::errc::bad_message), "syscw in " + path);
  }
  return calls;
}

// The started program until it has been waited for. Should anything go wrong
// before then, it is killed and reaped; once it has been reaped, or could not
// be waited for, its process id is never used again.
struct started_program {
  pid_t pid = -1;

  started_program() = default;
  ~started_program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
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
  std::string_view input;                  // what goes to standard input
  bool hold_input;                         // keep the input pipe open once it is sent
  std::optional<std::size_t> output_room;  // how much of standard output is read
};

// Moves bytes both ways until the input has been sent, or refused, and the
// program has closed its outputs, so neither side can block the other however
// much it writes. The input pipe is closed once sent, unless it is held open.
void exchange(const exchange_plan& plan, pipe_ends& in, pipe_ends& out, pipe_ends& err,
              program_run& run) {
  std::size_t sent = 0;
  bool sending = in.write.open() && !plan.input.empty();
  if (!sending && !plan.hold_input) {
    in.write.close_now();
  }
  // The most of each output that is read before its reader goes away.
  const std::size_t out_most = plan.output_room.value_or(SIZE_MAX);
  std::array<char, 65536> chunk{};
  while (sending || out.read.open() || err.read.open()) {
    std::array<pollfd, 3> watched = {{{sending ? in.write.fd : -1, POLLOUT, 0},
                                      {out.read.fd, POLLIN, 0},
                                      {err.read.fd, POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    if (sending && (watched[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // As much as the pipe takes now; the rest once the program has read some.
      const ssize_t n = write(in.write.fd, plan.input.data() + sent, plan.input.size() - sent);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      }
      const bool refused = n < 0 && errno != EAGAIN && errno != EINTR;
      if (refused || sent == plan.input.size()) {
        sending = false;
        if (refused || !plan.hold_input) {
          in.write.close_now();
        }
      }
    }
    struct sink {
      descriptor& source;
      std::string& text;
      std::size_t most;
    };
    const std::array<sink, 2> sinks = {
        {{out.read, run.out, out_most}, {err.read, run.err, SIZE_MAX}}};
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      const sink& s = sinks[i];
      if (!s.source.open() || (watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const std::size_t room = std::min(chunk.size(), s.most - s.text.size());
      const ssize_t n = read(s.source.fd, chunk.data(), room);
      if (n > 0) {
        s.text.append(chunk.data(), static_cast<std::size_t>(n));
      }
      if (n <= 0 || s.text.size() == s.most) {
        s.source.close_now();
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

}  // namespace

program_run run_program(const std::string& path, std::string_view input,
                        const run_options& options) {
  // A program that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const bool input_piped =
      !options.stdin_closed && options.stdin_descriptor < 0 && options.stdin_path.empty();
  pipe_ends in;
  pipe_ends out;
  pipe_ends err;
  pipe_ends report;
  if (input_piped) {
    make_pipe(in);
  }
  if (options.stdout_path.empty()) {
    make_pipe(out);
    // A reader that is gone before the program starts is gone before the
    // child exists, so that not even the child's copy, until exec, reads.
    if (options.stdout_read_limit == 0) {
      out.read.close_now();
    }
  }
  if (!options.stderr_into_stdout) {
    make_pipe(err);
  }
  make_pipe(report);
  // Everything the child needs is made before it exists.
  std::vector<std::string> argument_texts = {path};
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment_texts = environment_with(options.environment);
  const std::vector<char*> arguments = pointers_to(argument_texts);
  const std::vector<char*> environment = pointers_to(environment_texts);

  started_program program;
  program.pid = fork();
  if (program.pid < 0) {
    fail("fork");
  }
  if (program.pid == 0) {
    become_program(path.c_str(), arguments.data(), environment.data(),
                   {in.read.fd, out.write.fd, err.write.fd, report.write.fd}, options);
  }
  in.read.close_now();
  out.write.close_now();
  err.write.close_now();
  report.write.close_now();
  if (const std::optional<start_failure> failure = start_report(report.read)) {
    static_cast<void>(program.reap());
    throw std::system_error(failure->error, std::generic_category(),
                            path + ": " + call_of(failure->step));
  }
  if (in.write.open()) {
    make_non_blocking(in.write.fd);
  }
  program_run run;
  exchange({input_piped ? input : std::string_view(), options.input_held_open,
            options.stdout_read_limit},
           in, out, err, run);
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
    run.signal = WTERMSIG(status);
  }
  return run;
}
