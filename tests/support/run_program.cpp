#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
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

// In the child, which may only make async-signal-safe calls from here on.

// Makes `from` the program's descriptor `to`, and closes `from`.
void place(int from, int to) {
  if (from < 0 || dup2(from, to) < 0) {
    _exit(126);
  }
  close(from);
}

// Opens `path` for the program's descriptor `to`.
void place_file(const std::string& path, int flags, int to) {
  place(above_standard(open(path.c_str(), flags | O_CLOEXEC, 0600)), to);
}

// The descriptors the program is to have, from the child's copies of the
// runner's pipes; every other descriptor is closed on exec.
struct program_ends {
  int in;   // the input pipe's read end, or -1
  int out;  // the output pipe's write end, or -1
  int err;  // the error pipe's write end, or -1
};

[[noreturn]] void become_program(const char* path, char* const* arguments, char* const* environment,
                                 const program_ends& ends, const run_options& options) {
  if (options.stdout_path.empty()) {
    place(ends.out, STDOUT_FILENO);
  } else {
    place_file(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
  }
  if (options.stderr_into_stdout) {
    if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
      _exit(126);
    }
  } else {
    place(ends.err, STDERR_FILENO);
  }
  // Last, so that nothing opened above can land on a closed standard input.
  if (options.stdin_closed) {
    close(STDIN_FILENO);
  } else if (options.stdin_descriptor >= 0) {
    if (dup2(options.stdin_descriptor, STDIN_FILENO) < 0) {
      _exit(126);
    }
  } else if (!options.stdin_path.empty()) {
    place_file(options.stdin_path, O_RDONLY, STDIN_FILENO);
  } else {
    place(ends.in, STDIN_FILENO);
  }
  // Whatever the test was started with stays with the test.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  // The test ignores SIGPIPE and may ignore or block more; the program starts
  // as a shell would start it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  execve(path, arguments, environment);
  _exit(127);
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

  // The wait status. A program that cannot be waited for, as when SIGCHLD is
  // ignored and the system has reaped it already, has no status to give.
  [[nodiscard]] int wait() {
    int status = 0;
    pid_t got = -1;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const bool waited = got == pid;
    pid = -1;
    if (!waited) {
      fail("waitpid");
    }
    return status;
  }
};

struct exchange_plan {
  std::string_view input;                  // what goes to standard input
  bool hold_input;                         // keep the input pipe open once it is sent
  std::optional<std::size_t> output_room;  // how much of standard output is read
};

// Moves bytes both ways until the program has closed its outputs, so neither
// side can block the other however much it writes.
void exchange(const exchange_plan& plan, pipe_ends& in, pipe_ends& out, pipe_ends& err,
              program_run& run) {
  std::size_t sent = 0;
  bool sending = in.write.open() && !plan.input.empty();
  if (!sending && !plan.hold_input) {
    in.write.close_now();
  }
  // The most of each output that is read before its reader goes away.
  const std::size_t out_most = plan.output_room.value_or(SIZE_MAX);
  if (out_most == 0) {
    out.read.close_now();
  }
  std::array<char, 65536> chunk{};
  while (out.read.open() || err.read.open()) {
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
  if (input_piped) {
    make_pipe(in);
  }
  if (options.stdout_path.empty()) {
    make_pipe(out);
  }
  if (!options.stderr_into_stdout) {
    make_pipe(err);
  }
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
                   {in.read.fd, out.write.fd, err.write.fd}, options);
  }
  in.read.close_now();
  out.write.close_now();
  err.write.close_now();
  if (in.write.open()) {
    make_non_blocking(in.write.fd);
  }
  program_run run;
  exchange({input_piped ? input : std::string_view(), options.input_held_open,
            options.stdout_read_limit},
           in, out, err, run);
  in.write.close_now();
  const int status = program.wait();
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}
