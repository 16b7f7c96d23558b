// Plays a whole game of the duel per input, in a process of its own: the input is what the
// player types on standard input, and the program's own main, turn loop and end of the fight
// run as the game ships them, its exits included. Every game must end with status 0, write
// nothing on standard error, trip no sanitizer and give back every record it made.
//
// Each input runs in a child forked from a small server process, which is far cheaper than
// starting the program afresh. The server is forked once, before the fuzzer has grown or set
// up its own handlers, so every game starts from a small, clean process. The child hands its
// coverage counters back to the fuzzer as it exits, so the fuzzer is guided by the game's code
// as if it had run in process. Memory comes from the counting heap, which tells of a leak far
// faster than LeakSanitizer's scan of the whole process; duel_program_replay plays the same
// inputs through the built program, LeakSanitizer and all.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failing_allocation.h"

int duel_main();  // the game's main, renamed when built into this target

// The coverage counters of the whole target, as the linker lays them out.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace {

struct child_plumbing {
  int input;           // the game's standard input: a memory file holding the input
  int errors;          // the game's standard error: a memory file read after it ends
  int discard;         // the game's standard output: /dev/null
  int orders;          // the fuzzer's end of the pipe that asks the server for a game
  int results;         // the fuzzer's end of the pipe that brings back each game's status
  std::uint8_t* seen;  // the child's counters, shared with the fuzzer
  std::size_t counters;
};

child_plumbing plumbing = {-1, -1, -1, -1, -1, nullptr, 0};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "duel program: %s (%s)\n", what, std::strerror(errno));
  std::abort();
}

[[nodiscard]] std::size_t counter_count() {
  if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs == nullptr) {
    return 0;
  }
  return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

// Runs first among the game's exit handlers, on both of its exit paths, and ends the process
// with the game's status, or 70 when a record was not given back.
void game_ends(int status, void* /*unused*/) {
  std::fflush(stdout);
  if (blocks_held() != 0) {
    std::fprintf(stderr, "leak: %zu blocks still held at exit\n", blocks_held());
    status = 70;
  }
  std::memcpy(plumbing.seen, __start___sancov_cntrs, plumbing.counters);
  _exit(status);
}

[[noreturn]] void become_game(int orders, int results) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(orders);
  close(results);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(plumbing.input, STDIN_FILENO) < 0 || dup2(plumbing.discard, STDOUT_FILENO) < 0 ||
      dup2(plumbing.errors, STDERR_FILENO) < 0) {
    _exit(126);
  }
  on_exit(game_ends, nullptr);
  std::exit(duel_main());
}

// The server: one game per order, its wait status sent back. It ends with the fuzzer.
[[noreturn]] void serve_games(int orders, int results) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  char order = 0;
  while (read(orders, &order, 1) == 1) {
    int status = -1;
    const pid_t child = fork();
    if (child == 0) {
      become_game(orders, results);
    }
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (write(results, &status, sizeof status) != sizeof status) {
      break;
    }
  }
  _exit(0);
}

void start_server() {
  std::array<int, 2> orders{};
  std::array<int, 2> results{};
  if (pipe(orders.data()) != 0 || pipe(results.data()) != 0) {
    broken("cannot open pipes to the game server");
  }
  const pid_t server = fork();
  if (server < 0) {
    broken("cannot start the game server");
  }
  if (server == 0) {
    close(orders[1]);
    close(results[0]);
    serve_games(orders[0], results[1]);
  }
  close(orders[0]);
  close(results[1]);
  plumbing.orders = orders[1];
  plumbing.results = results[0];
}

// Has the server play the input held in the input file; gives the game's wait status.
[[nodiscard]] int play_game() {
  const char order = 'g';
  while (write(plumbing.orders, &order, 1) != 1) {
    if (errno != EINTR) {
      broken("the game server is gone");
    }
  }
  int status = 0;
  std::size_t got = 0;
  while (got < sizeof status) {
    const ssize_t n = read(plumbing.results, reinterpret_cast<char*>(&status) + got,
                           sizeof status - got);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      broken("the game server is gone");
    }
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  if (status == -1) {
    broken("the game server cannot start a game");
  }
  return status;
}

void rewind_file(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    broken("cannot rewind a memory file");
  }
}

void fill_input(const std::uint8_t* data, std::size_t size) {
  rewind_file(plumbing.input);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(plumbing.input, data + written, size - written);
    if (n < 0) {
      broken("cannot write the game's input");
    }
    written += static_cast<std::size_t>(n);
  }
  if (lseek(plumbing.input, 0, SEEK_SET) != 0) {
    broken("cannot rewind the game's input");
  }
}

// Prints what the game wrote on standard error, for the crash report.
void show_errors() {
  std::array<char, 4096> chunk{};
  if (lseek(plumbing.errors, 0, SEEK_SET) != 0) {
    return;
  }
  for (;;) {
    const ssize_t n = read(plumbing.errors, chunk.data(), chunk.size());
    if (n <= 0) {
      break;
    }
    std::fwrite(chunk.data(), 1, static_cast<std::size_t>(n), stderr);
  }
}

[[nodiscard]] off_t error_bytes() {
  struct stat facts {};
  if (fstat(plumbing.errors, &facts) != 0) {
    broken("cannot look at the game's standard error");
  }
  return facts.st_size;
}

// The fuzzer's counters learn whatever the child reached.
void take_coverage() {
  for (std::size_t i = 0; i < plumbing.counters; ++i) {
    if (plumbing.seen[i] > __start___sancov_cntrs[i]) {
      __start___sancov_cntrs[i] = plumbing.seen[i];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    broken("cannot send standard output to /dev/null");
  }
  plumbing.input = memfd_create("duel-input", MFD_CLOEXEC);
  plumbing.errors = memfd_create("duel-errors", MFD_CLOEXEC);
  plumbing.discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (plumbing.input < 0 || plumbing.errors < 0 || plumbing.discard < 0) {
    broken("cannot set up the game's standard streams");
  }
  plumbing.counters = counter_count();
  if (plumbing.counters == 0) {
    broken("no coverage counters in this build");
  }
  void* const shared = mmap(nullptr, plumbing.counters, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    broken("cannot share coverage with the game");
  }
  plumbing.seen = static_cast<std::uint8_t*>(shared);
  // Pipes whose reader has gone must not end the fuzzer.
  signal(SIGPIPE, SIG_IGN);
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fill_input(data, size);
  rewind_file(plumbing.errors);
  std::memset(plumbing.seen, 0, plumbing.counters);
  const int status = play_game();
  const bool exited = WIFEXITED(status);
  if (exited) {
    take_coverage();
  }
  const off_t errors = error_bytes();
  if (exited && WEXITSTATUS(status) == 0 && errors == 0) {
    return 0;
  }
  std::fprintf(stderr, "duel program: the game ended badly: ");
  if (exited) {
    std::fprintf(stderr, "status %d, %lld bytes on standard error\n", WEXITSTATUS(status),
                 static_cast<long long>(errors));
  } else {
    std::fprintf(stderr, "killed by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  show_errors();
  std::abort();
}
