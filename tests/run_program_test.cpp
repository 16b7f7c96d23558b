// The runner behind every test that starts a program. A fault here lets a
// broken program pass: a status it never gave, or descriptors it was never
// meant to have.
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// A program that lists its own open descriptors on standard error.
const std::string python = PYTHON_PATH;
const std::string list_descriptors = R"(
import os, sys
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
sys.stderr.write(" ".join(str(fd) for fd in range(1024) if is_open(fd)))
)";
const std::string shell = "/bin/sh";

struct descriptors_case {
  std::string_view what;
  run_options options;
  std::string_view listed;
};

TEST(run_program, TheProgramHasItsStandardDescriptorsAndNothingElse) {
  const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::vector<std::string> arguments = {"-c", list_descriptors};
  const descriptors_case cases[] = {
      {"pipes all round", {.arguments = arguments}, "0 1 2"},
      {"files for both",
       {.arguments = arguments, .stdout_path = "/dev/null", .stdin_path = "/dev/null"},
       "0 1 2"},
      {"an open descriptor for input", {.arguments = arguments, .stdin_descriptor = held}, "0 1 2"},
      {"input closed", {.arguments = arguments, .stdin_closed = true}, "1 2"},
      // Nothing opened for standard output may land on the closed input.
      {"input closed, output a file",
       {.arguments = arguments, .stdout_path = "/dev/null", .stdin_closed = true},
       "1 2"},
      {"input closed, though a file was named too",
       {.arguments = arguments, .stdin_path = "/dev/null", .stdin_closed = true},
       "1 2"},
  };
  for (const descriptors_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const program_run run = run_program(python, "", c.options);
    EXPECT_EQ(run.err, c.listed);
    EXPECT_EQ(run.exit_status, 0);
  }
  close(held);
}

TEST(run_program, StandardErrorIntoStandardOutputKeepsTheOrderOfTheLines) {
  const program_run run = run_program(
      shell, "",
      {.arguments = {"-c", "echo first; echo second >&2; echo third"}, .stderr_into_stdout = true});
  EXPECT_EQ(run.out, "first\nsecond\nthird\n");
  EXPECT_EQ(run.err, "");
}

TEST(run_program, AVariableGivenReplacesTheTestsOwn) {
  ASSERT_EQ(setenv("RUN_PROGRAM_TEST_VARIABLE", "the test's", 1), 0);
  // printenv looks the name up as the programs here do, with getenv.
  const program_run run = run_program("/usr/bin/printenv", "",
                                      {.arguments = {"RUN_PROGRAM_TEST_VARIABLE"},
                                       .environment = {{"RUN_PROGRAM_TEST_VARIABLE", "given"}}});
  unsetenv("RUN_PROGRAM_TEST_VARIABLE");
  EXPECT_EQ(run.out, "given\n");
}

// Restores how this process handles `signal` once the test is over.
class signal_handling {
 public:
  signal_handling(int signal, void (*handler)(int))
      : signal_(signal), before_(std::signal(signal, handler)) {}
  ~signal_handling() { std::signal(signal_, before_); }
  signal_handling(const signal_handling&) = delete;
  signal_handling& operator=(const signal_handling&) = delete;

 private:
  int signal_;
  void (*before_)(int);
};

// With SIGCHLD ignored, the system reaps the program itself and there is no
// status to wait for: /bin/false must not pass for a program that exited 0.
TEST(run_program, AProgramThatCannotBeWaitedForIsAnErrorNotAStatus) {
  const signal_handling ignored(SIGCHLD, SIG_IGN);
  EXPECT_THROW(static_cast<void>(run_program("/bin/false", "")), std::system_error);
}

}  // namespace
