// What `duel` does when its screen cannot be written. A full device is a
// failure the player must hear about: one line on standard error and status 1,
// whichever way the game ends. A reader that goes away, as `| head` does, ends
// the game quietly through SIGPIPE, as it ends every other tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run_program.h"

namespace {

// Moving back and forth between NEAR and FAR, the villager is never struck:
// this game lasts as long as its input.
[[nodiscard]] std::string endless_game(int turns) {
  std::string input;
  for (int i = 0; i < turns; ++i) {
    input += "s-\n";
  }
  return input;
}

struct write_error_case {
  std::string_view what;
  std::string input;
};

TEST(duel_write_error, AFullDeviceIsReportedOnEveryWayOut) {
  const write_error_case cases[] = {
      {"input ends at once", ""},
      {"input ends after a turn", "\n"},
      {"the villager wins, inside the end-of-fight check", "a\na\na\n"},
      {"the demon wins, inside the end-of-fight check", "\n\n\n"},
      {"a long game that fills the buffer many times over", endless_game(10000)},
  };
  for (const write_error_case& c : cases) {
    run_options options;
    options.stdout_path = "/dev/full";
    const program_run run = run_program(DUEL_PATH, c.input, options);
    EXPECT_EQ(run.err, "duel: write error: No space left on device\n") << c.what;
    EXPECT_EQ(run.exit_status, 1) << c.what;
  }
}

// A file for the game's input or its standard error, removed on every path.
class temporary_file {
 public:
  temporary_file() : fd_(mkstemp(path_.data())) {}
  ~temporary_file() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.data());
    }
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::string contents() const {
    std::string text;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(text.size()))) > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  std::array<char, 32> path_ = {"/tmp/duel-pipe-test-XXXXXX"};
  int fd_;
};

TEST(duel_write_error, AClosedPipeEndsTheGameQuietlyBySigpipe) {
  temporary_file input;
  temporary_file errors;
  ASSERT_GE(input.fd(), 0);
  ASSERT_GE(errors.fd(), 0);
  const std::string moves = endless_game(100000);
  ASSERT_EQ(write(input.fd(), moves.data(), moves.size()), static_cast<ssize_t>(moves.size()));
  ASSERT_EQ(lseek(input.fd(), 0, SEEK_SET), 0);

  std::array<int, 2> screen{};
  ASSERT_EQ(pipe(screen.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(input.fd(), STDIN_FILENO);
    dup2(screen[1], STDOUT_FILENO);
    dup2(errors.fd(), STDERR_FILENO);
    close(screen[0]);
    close(screen[1]);
    signal(SIGPIPE, SIG_DFL);
    execl(DUEL_PATH, DUEL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(screen[1]);
  // Read the first screens, then go away like `head` does.
  std::array<char, 8192> seen{};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(seen.size())) {
    const ssize_t n = read(screen[0], seen.data() + got, seen.size() - static_cast<size_t>(got));
    if (n <= 0) {
      break;
    }
    got += n;
  }
  close(screen[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(got, static_cast<ssize_t>(seen.size())) << "the game ended before its reader";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(errors.contents(), "");
}

}  // namespace
