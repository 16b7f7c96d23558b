// Plays whole games of the duel, each in a process of its own: the input is what the player
// types on standard input, and the program's own main and turn loop run as the game ships
// them. Every game ends the one way the program has: its main returns, once the fight is over
// or input has ended, and the process exits with that status. It must be 0, with nothing on
// standard error, no sanitizer tripped and every record given back.
//
// Each input is played twice at once: once from a file, whose every read has its bytes at
// hand, so that the screen goes out a full buffer at a time; and once from a pipe that a
// feeder fills a few bytes at a time, each piece only once the game has read the one before,
// so that the game waits for most commands in parts and sends its screen before every such
// wait. The two take different ways to the same bytes, and their outputs must be equal.
//
// The games are children of a small server process, forked once, before the fuzzer has grown
// or set up its own handlers, so every game starts from a small, clean process; that is far
// cheaper than starting the program afresh. Each child hands its coverage counters back as it
// exits, so the fuzzer is guided by the game's code as if it had run in process. Memory comes
// from the counting heap, which tells of a leak far faster than LeakSanitizer's scan of the
// whole process; duel_program_replay plays the same inputs through the built program,
// LeakSanitizer and all.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include <string>

#include "failing_allocation.h"

int duel_main();  // the game's main, renamed when built into this target

// The coverage counters of the whole target, as the linker lays them out.
extern "C" {
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace {

// How one of the two games of an input writes, and where its results go.
struct game {
  const char* name;    // for the report
  bool from_a_pipe;    // else its standard input is the input file itself
  int output;          // its standard output: a memory file compared after it ends
  int errors;          // its standard error: a memory file that must stay empty
  std::uint8_t* seen;  // its coverage counters, shared with the fuzzer
};

struct server_plumbing {
  int input;             // a memory file holding the input; each game opens it afresh
  int orders;            // the fuzzer's end of the pipe that asks for the games of an input
  int results;           // the fuzzer's end of the pipe that brings back their wait statuses
  std::size_t counters;  // how many coverage counters there are
  std::array<game, 2> games;
};

server_plumbing plumbing = {
    -1,
    -1,
    -1,
    0,
    {{{"from a file", false, -1, -1, nullptr}, {"from a pipe in pieces", true, -1, -1, nullptr}}}};

const game* current = nullptr;  // in a game's process, the game it plays
pid_t feeder = -1;              // in a game's process, the one that fills its pipe, if any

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

[[nodiscard]] int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    broken("cannot make a memory file");
  }
  return fd;
}

// Runs first among the exit handlers once the game's main has returned, whether the fight was
// over or input ended, and ends the process with the game's status, or 70 when a record was not
// given back.
void game_ends(int status, void* /*unused*/) {
  if (feeder > 0) {
    kill(feeder, SIGKILL);
    while (waitpid(feeder, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (blocks_held() != 0) {
    std::fprintf(stderr, "leak: %zu blocks still held at exit\n", blocks_held());
    status = 70;
  }
  std::memcpy(current->seen, __start___sancov_cntrs, plumbing.counters);
  _exit(status);
}

// In the feeder's process: writes `input` into the pipe `into` a few bytes at a time, each
// piece once the game has read everything before it, until all is sent or the game is gone.
[[noreturn]] void feed_in_pieces(int input, int into) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  constexpr std::array<std::size_t, 6> sizes = {1, 2, 3, 5, 8, 13};
  char piece[13];
  for (std::size_t turn = 0;; ++turn) {
    const ssize_t got = read(input, piece, sizes[turn % sizes.size()]);
    if (got <= 0 || write(into, piece, static_cast<std::size_t>(got)) != got) {
      _exit(0);
    }
    int unread = 0;
    while (ioctl(into, FIONREAD, &unread) == 0 && unread > 0) {
      pollfd gone = {into, 0, 0};
      if (poll(&gone, 1, 0) > 0) {
        _exit(0);  // the game has ended: nobody reads the rest
      }
      sched_yield();
    }
  }
}

// Makes standard input a pipe that a feeder, forked here, fills with `input` in pieces.
void read_through_a_pipe(int input) {
  std::array<int, 2> ends{};
  if (pipe(ends.data()) != 0) {
    _exit(126);
  }
  feeder = fork();
  if (feeder < 0) {
    _exit(126);
  }
  if (feeder == 0) {
    close(ends[0]);
    feed_in_pieces(input, ends[1]);
  }
  close(input);
  close(ends[1]);
  if (dup2(ends[0], STDIN_FILENO) < 0) {
    _exit(126);
  }
  close(ends[0]);
}

[[noreturn]] void become_game(const game& g, int orders, int results) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(orders);
  close(results);
  signal(SIGPIPE, SIG_DFL);
  current = &g;
  // Opened afresh, so that each game reads the input from its own position.
  const std::string input_path = "/proc/self/fd/" + std::to_string(plumbing.input);
  const int input = open(input_path.c_str(), O_RDONLY);
  if (input < 0 || dup2(g.output, STDOUT_FILENO) < 0 || dup2(g.errors, STDERR_FILENO) < 0) {
    _exit(126);
  }
  if (g.from_a_pipe) {
    read_through_a_pipe(input);
  } else {
    if (dup2(input, STDIN_FILENO) < 0) {
      _exit(126);
    }
    close(input);
  }
  on_exit(game_ends, nullptr);
  std::exit(duel_main());
}

// The server: both games of an input per order, played at once; their wait statuses go back.
// It ends with the fuzzer.
[[noreturn]] void serve_games(int orders, int results) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  char order = 0;
  while (read(orders, &order, 1) == 1) {
    std::array<pid_t, 2> children{};
    std::array<int, 2> statuses = {-1, -1};
    for (std::size_t i = 0; i < children.size(); ++i) {
      children[i] = fork();
      if (children[i] == 0) {
        become_game(plumbing.games[i], orders, results);
      }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      while (children[i] > 0 && waitpid(children[i], &statuses[i], 0) < 0 && errno == EINTR) {
      }
    }
    if (write(results, statuses.data(), sizeof statuses) != sizeof statuses) {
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

// Has the server play the input held in the input file; gives both games' wait statuses.
[[nodiscard]] std::array<int, 2> play_games() {
  const char order = 'g';
  while (write(plumbing.orders, &order, 1) != 1) {
    if (errno != EINTR) {
      broken("the game server is gone");
    }
  }
  std::array<int, 2> statuses{};
  std::size_t got = 0;
  while (got < sizeof statuses) {
    const ssize_t n = read(plumbing.results, reinterpret_cast<char*>(statuses.data()) + got,
                           sizeof statuses - got);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      broken("the game server is gone");
    }
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  if (statuses[0] == -1 || statuses[1] == -1) {
    broken("the game server cannot start a game");
  }
  return statuses;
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
}

[[nodiscard]] std::string contents(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) {
    broken("cannot look at a game's output");
  }
  std::string bytes(static_cast<std::size_t>(facts.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) {
      broken("cannot read a game's output");
    }
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

[[nodiscard]] off_t file_size(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) {
    broken("cannot look at a game's standard error");
  }
  return facts.st_size;
}

// The fuzzer's counters learn whatever a game reached.
void take_coverage(const game& g) {
  for (std::size_t i = 0; i < plumbing.counters; ++i) {
    if (g.seen[i] > __start___sancov_cntrs[i]) {
      __start___sancov_cntrs[i] = g.seen[i];
    }
  }
}

// Gives whether the game ended well; tells why not on standard error.
[[nodiscard]] bool ended_well(const game& g, int status) {
  const bool exited = WIFEXITED(status);
  if (exited) {
    take_coverage(g);
  }
  const off_t errors = file_size(g.errors);
  if (exited && WEXITSTATUS(status) == 0 && errors == 0) {
    return true;
  }
  std::fprintf(stderr, "duel program: the %s game ended badly: ", g.name);
  if (exited) {
    std::fprintf(stderr, "status %d, %lld bytes on standard error:\n", WEXITSTATUS(status),
                 static_cast<long long>(errors));
  } else {
    std::fprintf(stderr, "killed by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  const std::string said = contents(g.errors);
  std::fwrite(said.data(), 1, said.size(), stderr);
  return false;
}

void expect_same_output() {
  const std::string file = contents(plumbing.games[0].output);
  const std::string pipe = contents(plumbing.games[1].output);
  if (file == pipe) {
    return;
  }
  std::size_t at = 0;
  while (at < file.size() && at < pipe.size() && file[at] == pipe[at]) {
    ++at;
  }
  std::fprintf(stderr,
               "duel program: the games wrote different bytes: %zu from a file, %zu from a "
               "pipe, first difference at byte %zu\n",
               file.size(), pipe.size(), at);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    broken("cannot send standard output to /dev/null");
  }
  plumbing.input = memory_file("duel-input");
  plumbing.counters = counter_count();
  if (plumbing.counters == 0) {
    broken("no coverage counters in this build");
  }
  for (game& g : plumbing.games) {
    g.output = memory_file("duel-output");
    g.errors = memory_file("duel-errors");
    void* const shared =
        mmap(nullptr, plumbing.counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      broken("cannot share coverage with the games");
    }
    g.seen = static_cast<std::uint8_t*>(shared);
  }
  // Pipes whose reader has gone must not end the fuzzer.
  signal(SIGPIPE, SIG_IGN);
  start_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fill_input(data, size);
  for (const game& g : plumbing.games) {
    rewind_file(g.output);
    rewind_file(g.errors);
    std::memset(g.seen, 0, plumbing.counters);
  }
  const std::array<int, 2> statuses = play_games();
  bool well = true;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    well = ended_well(plumbing.games[i], statuses[i]) && well;
  }
  if (!well) {
    std::abort();
  }
  expect_same_output();
  return 0;
}
