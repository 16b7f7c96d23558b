#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

struct pipe_ends {
  int read = -1;
  int write = -1;
};

pipe_ends make_pipe() {
  std::array<int, 2> ends{};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  return {ends[0], ends[1]};
}

// The runner's end of the input pipe must never block: a program that is busy
// filling its output pipe reads nothing meanwhile, and a blocking write of the
// rest of the input would then wait for ever while its output is not drained.
void make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::runtime_error("fcntl failed");
  }
}

void close_if_open(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

[[noreturn]] void become_program(const std::string& path, const pipe_ends& in, const pipe_ends& out,
                                 const pipe_ends& err, const run_options& options) {
  if (options.stdin_closed) {
    close(STDIN_FILENO);
  } else if (!options.stdin_path.empty()) {
    const int file = open(options.stdin_path.c_str(), O_RDONLY);
    if (file < 0) {
      _exit(127);
    }
    dup2(file, STDIN_FILENO);
  } else {
    dup2(in.read, STDIN_FILENO);
  }
  if (options.stdout_path.empty()) {
    dup2(out.write, STDOUT_FILENO);
  } else {
    const int file = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) {
      _exit(127);
    }
    dup2(file, STDOUT_FILENO);
  }
  dup2(err.write, STDERR_FILENO);
  for (const auto& [name, value] : options.environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  signal(SIGPIPE, SIG_DFL);
  execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// Moves bytes both ways until the program has closed its outputs, so neither
// side can block the other however much it writes.
void exchange(std::string_view input, pipe_ends& in, pipe_ends& out, pipe_ends& err,
              program_run& run) {
  std::size_t sent = 0;
  if (input.empty()) {
    close_if_open(in.write);
  }
  std::array<char, 65536> chunk{};
  while (out.read >= 0 || err.read >= 0) {
    std::array<pollfd, 3> watched = {
        {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    if (in.write >= 0 && (watched[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // As much as the pipe takes now; the rest once the program has read some.
      const ssize_t n = write(in.write, input.data() + sent, input.size() - sent);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
      }
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close_if_open(in.write);
      }
    }
    const std::array<std::pair<int*, std::string*>, 2> sinks = {
        {{&out.read, &run.out}, {&err.read, &run.err}}};
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (*sinks[i].first >= 0 && (watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = read(*sinks[i].first, chunk.data(), chunk.size());
        if (n <= 0) {
          close_if_open(*sinks[i].first);
        } else {
          sinks[i].second->append(chunk.data(), static_cast<std::size_t>(n));
        }
      }
    }
  }
  close_if_open(in.write);
}

}  // namespace

program_run run_program(const std::string& path, std::string_view input,
                        const run_options& options) {
  // A program that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  pipe_ends in = make_pipe();
  pipe_ends out = make_pipe();
  pipe_ends err = make_pipe();
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    become_program(path, in, out, err, options);
  }
  close_if_open(in.read);
  make_non_blocking(in.write);
  close_if_open(out.write);
  close_if_open(err.write);
  if (!options.stdout_path.empty()) {
    close_if_open(out.read);
  }
  program_run run;
  const bool own_input = options.stdin_closed || !options.stdin_path.empty();
  exchange(own_input ? std::string_view() : input, in, out, err, run);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}
