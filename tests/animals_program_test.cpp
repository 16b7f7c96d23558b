// The animals program run as a user runs it: its two lines, its report when
// standard output cannot be written, and, in the test build whose heap fails on
// request, every allocation of the demonstration failing in turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

constexpr const char* animals_path = ANIMALS_PATH;
constexpr const char* animals_failing_path = ANIMALS_FAILING_PATH;
constexpr const char* demonstration = "Trout\nTrout\n";

// Blocks the demonstration makes: the vector, its entry array, the fish, its
// species, the animal and its colour.
constexpr std::size_t demonstration_blocks = 6;

struct end_to_end_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> environment;
  const char* stdout_path;  // empty: collected through a pipe
  int exit_status;
  const char* out;
  const char* err;
};

TEST(AnimalsProgram, WritesItsLinesOrReportsWhyItCouldNot) {
  const std::array<end_to_end_case, 3> cases = {{
      {"plain run", {}, "", 0, demonstration, ""},
      // The shipped program has no failing heap: asking for one changes nothing.
      {"failing heap asked for",
       {{"FAIL_ALLOCATION", "1"}, {"FAIL_ALLOCATION_MODE", "keep_failing"}},
       "",
       0,
       demonstration,
       ""},
      {"standard output full",
       {},
       "/dev/full",
       1,
       "",
       "animals: write error: No space left on device\n"},
  }};
  for (const end_to_end_case& given : cases) {
    SCOPED_TRACE(given.name);
    run_options options;
    options.environment = given.environment;
    options.stdout_path = given.stdout_path;
    const program_run run = run_program(animals_path, "", options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, given.exit_status);
    EXPECT_EQ(run.out, given.out);
    EXPECT_EQ(run.err, given.err);
  }
}

// Runs the program with standard output on a pipe nobody reads, and standard
// error on a pipe read once it has ended.
program_run run_with_closed_stdout(const char* path) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  EXPECT_EQ(pipe(out.data()), 0);
  EXPECT_EQ(pipe(err.data()), 0);
  close(out[0]);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
  // Whatever this test process does with SIGPIPE, the program starts with the
  // default, as it would from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::array<char*, 2> argv = {const_cast<char*>(path), nullptr};
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, path, &files, &attributes, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  close(out[1]);
  close(err[1]);
  program_run run;
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  std::array<char, 4096> chunk{};
  for (ssize_t n = 0; (n = read(err[0], chunk.data(), chunk.size())) > 0;) {
    run.err.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(err[0]);
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

// Like other tools under `| head`, the program ends quietly when its reader
// has gone.
TEST(AnimalsProgram, EndsQuietlyOnAClosedPipe) {
  const program_run run = run_with_closed_stdout(animals_path);
  EXPECT_EQ(run.signal, SIGPIPE);
  EXPECT_EQ(run.err, "");
}

// Until the allocation picked to fail lies past the last one the program makes,
// every run must release what it made (the failing heap turns a leak into
// status 70), write no line and report running out of memory.
TEST(AnimalsProgram, ReportsRunningOutOfMemoryAtEveryAllocation) {
  for (const char* mode : {"once", "keep_failing"}) {
    SCOPED_TRACE(mode);
    std::size_t n = 1;
    for (; n <= demonstration_blocks + 1; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      run_options options;
      options.environment = {{"FAIL_ALLOCATION", std::to_string(n)},
                             {"FAIL_ALLOCATION_MODE", mode}};
      const program_run run = run_program(animals_failing_path, "", options);
      EXPECT_EQ(run.signal, 0);
      if (run.exit_status == 0) {
        EXPECT_EQ(run.out, demonstration);
        EXPECT_EQ(run.err, "");
        break;
      }
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "animals: out of memory\n");
    }
    EXPECT_EQ(n, demonstration_blocks + 1) << "the first run that succeeded";
  }
}

}  // namespace
