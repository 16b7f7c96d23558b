// The runner behind the C++ tests that start a program. A fault here lets a
// broken program pass: a status it never gave, or descriptors it was never
// meant to have; or hangs a test that should fail by name. Every run here goes
// through a watchdog of its own (outcome_of), so that a runner that never
// returns ends its test, by name, in seconds, rather than at CTest's limit.
#include "run_program.h"
#include "descriptor.h"
#include "live_game.h"
#include "process_view.h"
#include "temporary_file.h"
#include "wait_deadline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
// Some glibc releases (2.36 among them) declare the pidfd calls without C
// linkage for C++; a second extern "C" around a header that has its own is
// harmless.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Python as the build found it, and a program that lists its own open
// descriptors on standard error.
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

// What run_program threw: its code (none when it stopped the program, or
// for another exception) and message.
struct thrown {
  std::error_code code;
  std::string message;
  bool stopped;  // a program_stopped: the runner stopped the program
};

// How long past a run's own time limit the runner may take to return: it
// kills and reaps at once, so a runner still there by then is stuck, in its
// own write or waiting for a child it never killed.
constexpr std::chrono::seconds runner_grace = wait_deadline;

// How a run went: what the runner gave or threw, and when it returned.
struct run_outcome {
  std::optional<program_run> run;  // how the program ended, when the runner returned
  std::optional<thrown> error;     // what the runner threw instead
  std::chrono::steady_clock::duration took{};
  std::chrono::steady_clock::time_point returned{};
};

// Runs `path` on a thread of its own, watched: a runner that has not returned
// by its run's time limit and runner_grace (and, when the limit starts later,
// the wait_deadline its program has to get there) is stuck whatever its
// program does, and nothing more can be learnt in this process: the test ends
// there, failed, with its name. Its program, left behind, ends once its pipes
// to the test are gone, or by itself within a minute.
[[nodiscard]] run_outcome outcome_of(const std::string& path, std::string_view input,
                                     const run_options& options) {
  const auto start = std::chrono::steady_clock::now();
  std::future<run_outcome> result = std::async(std::launch::async, [&]() -> run_outcome {
    run_outcome outcome;
    try {
      outcome.run = run_program(path, input, options);
    } catch (const program_stopped& e) {
      outcome.error = thrown{{}, e.what(), true};
    } catch (const std::system_error& e) {
      outcome.error = thrown{e.code(), e.what(), false};
    } catch (const std::exception& e) {
      outcome.error = thrown{{}, e.what(), false};
    }
    return outcome;
  });
  const std::chrono::milliseconds reaching = options.limit_starts_when
                                                 ? std::chrono::milliseconds(wait_deadline)
                                                 : std::chrono::milliseconds(0);
  if (result.wait_for(reaching + options.time_limit + runner_grace) ==
      std::future_status::timeout) {
    const testing::TestInfo* const test = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "%s.%s: the runner had not returned %lld s past its time limit\n",
                 test == nullptr ? "?" : test->test_suite_name(),
                 test == nullptr ? "?" : test->name(),
                 static_cast<long long>(runner_grace.count()));
    std::_Exit(EXIT_FAILURE);
  }
  run_outcome outcome = result.get();
  outcome.returned = std::chrono::steady_clock::now();
  outcome.took = outcome.returned - start;
  return outcome;
}

// How the program ended, watched, or nothing once the row has failed: the
// runner threw, a program it stopped at its time limit among others.
[[nodiscard]] std::optional<program_run> ran(const std::string& path, std::string_view input,
                                             const run_options& options = {}) {
  run_outcome outcome = outcome_of(path, input, options);
  if (outcome.error) {
    ADD_FAILURE() << outcome.error->message;
  }
  return std::move(outcome.run);
}

// What running `path` throws, or nothing when it runs.
[[nodiscard]] std::optional<thrown> thrown_by(const std::string& path, std::string_view input,
                                              const run_options& options) {
  return outcome_of(path, input, options).error;
}

// Expects that the test has no child left unreaped.
void expect_no_child_left() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

// The interpreter itself. PYTHON_PATH may be a launcher, such as pyenv's
// shim, that runs programs of its own before it execs the interpreter: their
// write calls would count as the program's, and their descriptors and time
// would be the row's. Such a launcher, a shell script that starts several
// programs, has taken some 5 s under strace -f on one loaded processor, where
// the interpreter alone takes a fraction of that: it is asked once, with a
// limit of its own.
[[nodiscard]] const std::string& interpreter() {
  constexpr std::chrono::seconds launcher_limit(30);
  static const std::string path =
      ran(python, "",
          {.arguments = {"-I", "-S", "-c", "import sys; print(sys.executable, end='')"},
           .time_limit = launcher_limit})
          .value_or(program_run{})
          .out;
  return path;
}

struct descriptors_case {
  std::string_view what;
  run_options options;
  std::string_view listed;
  bool listed_in_file = false;  // standard error is the test's file
};

// Descriptors the test holds open across exec, as a shell or CTest may hand
// it: one at the lowest free number, below the runner's own pipes, and one
// far above them. Neither may reach the program, nor may the runner's own
// ends, whatever the program's three are.
TEST(run_program, TheProgramHasItsStandardDescriptorsAndNothingElse) {
  // Above the standard three, should the test have been started with one of
  // them closed.
  const descriptor null_device(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const descriptor low(fcntl(null_device.fd(), F_DUPFD, STDERR_FILENO + 1));
  ASSERT_GT(low.fd(), STDERR_FILENO);
  const descriptor high(fcntl(low.fd(), F_DUPFD, 512));
  ASSERT_GE(high.fd(), 512);
  ASSERT_EQ(fcntl(low.fd(), F_GETFD), 0) << "not closed on exec";
  ASSERT_EQ(fcntl(high.fd(), F_GETFD), 0) << "not closed on exec";
  const temporary_file listing;
  ASSERT_GE(listing.fd(), 0);
  ASSERT_FALSE(interpreter().empty());
  const std::vector<std::string> arguments = {"-I", "-S", "-c", list_descriptors};
  const descriptors_case cases[] = {
      {"pipes all round", {.arguments = arguments}, "0 1 2"},
      {"files for both",
       {.arguments = arguments, .stdout_path = "/dev/null", .stdin_path = "/dev/null"},
       "0 1 2"},
      {"an open descriptor for input",
       {.arguments = arguments, .stdin_descriptor = low.fd()},
       "0 1 2"},
      {"an open descriptor for output",
       {.arguments = arguments, .stdout_descriptor = listing.fd()},
       "0 1 2"},
      {"an open descriptor for errors",
       {.arguments = arguments, .stderr_descriptor = listing.fd()},
       "0 1 2",
       true},
      {"input held open", {.arguments = arguments, .input_held_open = true}, "0 1 2"},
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
    const std::optional<program_run> run = ran(interpreter(), "", c.options);
    if (!run) {
      continue;
    }
    EXPECT_EQ(c.listed_in_file ? listing.text() : run->err, c.listed);
    EXPECT_EQ(run->exit_status, 0);
  }
}

// Closes one of the test's own standard descriptors until the test is over,
// as a test started with `<&-` has it: the runner's own pipes then land on
// it, and must be moved out of the way of the program's.
class standard_descriptor_closed {
 public:
  explicit standard_descriptor_closed(int fd)
      : fd_(fd), saved_(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)) {
    close(fd_);
  }
  ~standard_descriptor_closed() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
  }
  standard_descriptor_closed(const standard_descriptor_closed&) = delete;
  standard_descriptor_closed& operator=(const standard_descriptor_closed&) = delete;

 private:
  int fd_;
  int saved_;
};

struct closed_case {
  std::string_view what;
  std::vector<int> closed;        // the test's standard descriptors closed for the run
  bool output_to_a_file = false;  // the program's output into a file the runner opens
};

// With some of the test's own standard descriptors closed, the program still
// has its own three, its input sent and its outputs collected, as any other
// time. What the run gave is looked at once they are open again.
TEST(run_program, ATestWithItsStandardDescriptorsClosedRunsItsProgramAsAnyOther) {
  ASSERT_FALSE(interpreter().empty());
  const std::string echo_and_list =
      "import sys\nsys.stdout.write(sys.stdin.read())\n" + list_descriptors;
  const closed_case cases[] = {
      {"standard input closed", {STDIN_FILENO}},
      {"standard output closed", {STDOUT_FILENO}},
      {"standard error closed", {STDERR_FILENO}},
      {"all three closed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
      // The file the runner opens lands where standard input was, and must not
      // be lost under the program's own input.
      {"standard input closed, output to a file", {STDIN_FILENO}, true},
  };
  for (const closed_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const temporary_file output;
    run_options options = {.arguments = {"-I", "-S", "-c", echo_and_list}};
    if (c.output_to_a_file) {
      options.stdout_path = output.path();
    }
    run_outcome outcome;
    bool all_closed = true;
    {
      std::vector<std::unique_ptr<standard_descriptor_closed>> closed;
      for (const int fd : c.closed) {
        closed.push_back(std::make_unique<standard_descriptor_closed>(fd));
        all_closed = all_closed && fcntl(fd, F_GETFD) == -1;
      }
      outcome = outcome_of(interpreter(), "typed\n", options);
    }
    ASSERT_TRUE(all_closed);
    if (outcome.error) {
      ADD_FAILURE() << outcome.error->message;
      continue;
    }
    EXPECT_EQ(c.output_to_a_file ? output.text() : outcome.run->out, "typed\n");
    EXPECT_EQ(outcome.run->err, "0 1 2");
    EXPECT_EQ(outcome.run->exit_status, 0);
  }
}

TEST(run_program, StandardErrorIntoStandardOutputKeepsTheOrderOfTheLines) {
  const std::optional<program_run> run = ran(
      shell, "",
      {.arguments = {"-c", "echo first; echo second >&2; echo third"}, .stderr_into_stdout = true});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "first\nsecond\nthird\n");
  EXPECT_EQ(run->err, "");
}

// Standard error can be a descriptor of the test's, as a pipe it reads itself:
// what the program says there reaches that descriptor, nothing of it is
// collected, and a program stopped at its limit is said to write there.
TEST(run_program, StandardErrorToADescriptorOfTheTestsReachesItAndIsNotCollected) {
  const temporary_file errors;
  ASSERT_GE(errors.fd(), 0);
  const std::optional<program_run> run = ran(
      shell, "",
      {.arguments = {"-c", "echo said; echo complained >&2"}, .stderr_descriptor = errors.fd()});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "said\n");
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(errors.text(), "complained\n");
  EXPECT_EQ(run->exit_status, 0);

  // Stopped: the limit need only be reached, not any point of the program.
  const std::optional<thrown> error = thrown_by(shell, "",
                                                {.arguments = {"-c", "exec sleep 30"},
                                                 .stderr_descriptor = errors.fd(),
                                                 .time_limit = std::chrono::milliseconds(100)});
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->stopped) << error->message;
  EXPECT_NE(error->message.find("standard error goes to the test's descriptor " +
                                std::to_string(errors.fd())),
            std::string::npos)
      << error->message;
  expect_no_child_left();
}

// Where the program's standard output goes.
enum class output_to { collected, file, file_with_errors };

struct input_case {
  std::string_view what;
  std::vector<std::string> command;  // the program and its arguments
  std::string_view input;
  output_to output;
  bool input_held_open;
  std::string_view printed;  // on standard output, wherever it went
};

// Whether the program saw its input end: a held input never ends, so `cat`
// outlives its time limit; one that ends, ends the moment cat reads it.
const std::string input_ending = "timeout 0.5 cat >/dev/null && echo ended || echo open";

// The input reaches the program, and is held open when asked, whether the
// program's output is collected or goes to a file, with or without its errors.
// With its output a file, the runner has nothing to read: only the program's
// end tells it to let the held input go.
TEST(run_program, TheInputIsSentAndHeldOpenWhereverTheOutputGoes) {
  const std::vector<std::string> cat = {"/bin/cat"};
  const std::vector<std::string> line_then_ending = {shell, "-c",
                                                     "read line; echo \"$line\"; " + input_ending};
  const input_case cases[] = {
      {"collected", cat, "hello\n", output_to::collected, false, "hello\n"},
      {"to a file", cat, "hello\n", output_to::file, false, "hello\n"},
      {"to a file with the errors", cat, "hello\n", output_to::file_with_errors, false, "hello\n"},
      {"collected, input ends",
       {shell, "-c", input_ending},
       "",
       output_to::collected,
       false,
       "ended\n"},
      {"collected, input held open",
       {shell, "-c", input_ending},
       "",
       output_to::collected,
       true,
       "open\n"},
      {"to a file with the errors, input ends", line_then_ending, "hello\n",
       output_to::file_with_errors, false, "hello\nended\n"},
      {"to a file with the errors, input held open", line_then_ending, "hello\n",
       output_to::file_with_errors, true, "hello\nopen\n"},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const temporary_file file;
    ASSERT_TRUE(file.fd() >= 0);
    run_options options;
    options.arguments.assign(c.command.begin() + 1, c.command.end());
    options.input_held_open = c.input_held_open;
    if (c.output != output_to::collected) {
      options.stdout_path = file.path();
      options.stderr_into_stdout = c.output == output_to::file_with_errors;
    }
    const std::optional<program_run> run = ran(c.command.front(), c.input, options);
    if (!run) {
      continue;
    }
    EXPECT_EQ(c.output == output_to::collected ? run->out : file.text(), c.printed);
    EXPECT_EQ(run->exit_status, 0);
  }
}

TEST(run_program, AVariableGivenReplacesTheTestsOwn) {
  ASSERT_EQ(setenv("RUN_PROGRAM_TEST_VARIABLE", "the test's", 1), 0);
  // printenv looks the name up as the programs here do, with getenv.
  const std::optional<program_run> run =
      ran("/usr/bin/printenv", "",
          {.arguments = {"RUN_PROGRAM_TEST_VARIABLE"},
           .environment = {{"RUN_PROGRAM_TEST_VARIABLE", "given"}}});
  unsetenv("RUN_PROGRAM_TEST_VARIABLE");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "given\n");
}

struct ending_case {
  std::string_view what;
  std::string_view script;  // for /bin/sh -c
  int exit_status;
  int signal;
};

// The status of a signalled program holds no exit status: read as one, it
// would be 0, and a program that SIGTERM killed would pass for one that
// succeeded. A shell's 143 for a child that SIGTERM ended is a status.
TEST(run_program, ASignalIsNeverTakenForAnExitStatus) {
  const ending_case cases[] = {
      {"killed by SIGTERM", "kill -TERM $$", -1, SIGTERM},
      {"killed by SIGKILL", "kill -KILL $$", -1, SIGKILL},
      {"exits 3", "exit 3", 3, 0},
      {"exits 143, as for a child SIGTERM ended", "exit 143", 143, 0},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const std::optional<program_run> run =
        ran(shell, "", {.arguments = {"-c", std::string(c.script)}});
    if (!run) {
      continue;
    }
    EXPECT_EQ(run->exit_status, c.exit_status);
    EXPECT_EQ(run->signal, c.signal);
  }
}

// The code of the std::system_error that running `path` throws, or nothing
// when it runs.
[[nodiscard]] std::optional<std::error_code> start_error(const std::string& path,
                                                         const run_options& options) {
  const std::optional<thrown> error = thrown_by(path, "", options);
  if (!error) {
    return std::nullopt;
  }
  return error->code;
}

struct start_case {
  std::string_view what;
  std::string path;
  run_options options;
  std::errc reason;
};

// A program that never ran has no status: 127 or 126 would pass for a program
// that exited so. The reason is the one the failing call gave, and the child
// is reaped all the same.
TEST(run_program, AProgramThatCannotBeStartedIsAnErrorNotAStatus) {
  constexpr int unused_descriptor = 900;
  ASSERT_EQ(fcntl(unused_descriptor, F_GETFD), -1);
  const start_case cases[] = {
      {"no such program", "/nonexistent/program", {}, std::errc::no_such_file_or_directory},
      {"a directory", "/tmp", {}, std::errc::permission_denied},
      {"output into a missing directory",
       "/bin/true",
       {.stdout_path = "/nonexistent/output"},
       std::errc::no_such_file_or_directory},
      {"input from a missing file",
       "/bin/true",
       {.stdin_path = "/nonexistent/input"},
       std::errc::no_such_file_or_directory},
      {"input from a closed descriptor",
       "/bin/true",
       {.stdin_descriptor = unused_descriptor},
       std::errc::bad_file_descriptor},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_EQ(start_error(c.path, c.options), std::make_error_code(c.reason));
    expect_no_child_left();
  }
}

struct stop_case {
  std::string_view name;               // the row's name, as the last part of its test's
  std::vector<std::string> command{};  // the program and its arguments
  std::string input{};
  run_options options{};                // the command, the limit and its start are added
  std::vector<std::string> messages{};  // each is in what run_program throws
  // Where the row is to find the program at its limit, so that its clock
  // starts there: in this state ('S' asleep, 'Z' ended and not yet reaped, 0
  // any), having written at least `written` bytes, as /proc counts them.
  char state = 'S';
  std::int64_t written = 0;
  // The command is for the interpreter itself, with -I -S before it.
  bool interpreted = false;
  // It starts a process that writes "started <pid>" and outlives it.
  bool leaves_a_process = false;
};

// Expects that the process whose pid follows the quoted "started " in
// `message` (its standard output, as the message quotes it) has
// gone, killed with the program that started it: ended, if not yet reaped by
// whoever reaps orphans. A kill takes a moment to land, hence the looks.
void expect_gone_with_it(const std::string& message) {
  constexpr std::string_view label = "\"started ";
  const std::size_t at = message.find(label);
  ASSERT_NE(at, std::string::npos) << message;
  const pid_t pid = std::stoi(message.substr(at + label.size()));
  EXPECT_TRUE(wait_until([pid] { return has_ended(pid); }, [] { return false; }))
      << "process " << pid << ", which the program started, is still there "
      << wait_deadline.count() << " s after, in state " << state_of(pid);
}

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

std::string stop_case_name(const testing::TestParamInfo<stop_case>& info) {
  return std::string(info.param.name);
}

// The time limit of the rows below, whose subject is the limit itself. Their
// clock starts once the program is where the row is to find it (see
// stop_case), so that however long it takes to get there, on a loaded machine
// or under strace, the limit finds it there.
constexpr std::chrono::milliseconds stop_limit(100);
const std::string at_the_limit =
    " is still running at its time limit of " + std::to_string(stop_limit.count()) + " ms, ";

// Whether process `pid` is where `c` is to find it at its limit.
[[nodiscard]] bool is_where(const stop_case& c, pid_t pid) {
  const std::optional<io_counts> counts = io_of(pid);
  if (!counts || counts->write_bytes < c.written) {
    return false;
  }
  if (c.state == 'Z') {
    return has_ended(pid);
  }
  return c.state == 0 || state_of(pid) == c.state;
}

// Runs `c`, which must not end by itself: it is stopped at its limit, with
// program_stopped, killed and reaped, and the message is the one the row
// expects. Gives how long the runner took from the start of the clock, or
// nothing when the clock never started.
std::optional<std::chrono::steady_clock::duration> expect_stopped(const stop_case& c) {
  run_options options = c.options;
  std::string path = c.command.front();
  options.arguments.assign(c.command.begin() + 1, c.command.end());
  if (c.interpreted) {
    path = interpreter();
    options.arguments = {"-I", "-S", "-c", c.command.front()};
  }
  options.time_limit = stop_limit;
  std::optional<std::chrono::steady_clock::time_point> clock_started;
  options.limit_starts_when = [&c, &clock_started](pid_t pid) {
    if (is_where(c, pid)) {
      clock_started = std::chrono::steady_clock::now();
    }
    return clock_started.has_value();
  };
  const run_outcome outcome = outcome_of(path, c.input, options);
  if (outcome.run) {
    ADD_FAILURE() << "ran, exit status " << outcome.run->exit_status << ", signal "
                  << outcome.run->signal << ", output \"" << outcome.run->out << '"';
  }
  if (const std::optional<thrown>& error = outcome.error) {
    EXPECT_TRUE(error->stopped) << error->message;
    for (const std::string& message : c.messages) {
      EXPECT_NE(error->message.find(message), std::string::npos)
          << "no \"" << message << "\" in: " << error->message;
    }
    if (c.leaves_a_process) {
      expect_gone_with_it(error->message);
    }
  }
  expect_no_child_left();
  if (!clock_started) {
    return std::nullopt;
  }
  return outcome.returned - *clock_started;
}

class stopped_at_its_limit : public testing::TestWithParam<stop_case> {};

// A program that does not end by itself is stopped at its time limit, and not
// before, whatever it waits for: the runner does not guess which programs will
// never end. The message tells what the program wrote, with the screen's
// control bytes readable, and what the system shows of it. Each program ends
// by itself, long after its limit, should the limit not hold.
TEST_P(stopped_at_its_limit, AProgramThatNeverEnds) {
  const std::optional<std::chrono::steady_clock::duration> took = expect_stopped(GetParam());
  ASSERT_TRUE(took.has_value()) << "the program never came to where its limit starts";
  EXPECT_GE(*took, stop_limit) << "stopped before its limit";
}

// More than a pipe holds, so that some is sent only once cat has read; the
// message has the last 64 bytes of its output.
const std::string long_input = std::string(200000, 'x') + "\x1B[0mbye\n";
const auto long_input_size = static_cast<std::int64_t>(long_input.size());
const std::vector<std::string> sleep_on = {"/bin/sleep", "30"};
// Each interpreted program says it is reading before it blocks in the read.
const std::string reading = R"(standard output ends "reading\n")";
// Standard input is another pipe, never written, in place of the runner's.
const std::string reads_its_own_pipe =
    "import os, signal\nsignal.alarm(30)\nr, w = os.pipe()\nos.dup2(r, 0)\n"
    "os.write(1, b'reading\\n')\nos.read(0, 1)\n";
// Blocked reading descriptor 10, a pipe of its own never written, with the
// held-open pipe still its standard input.
const std::string reads_descriptor_10 =
    "import os, signal\nsignal.alarm(30)\nr, w = os.pipe()\nos.dup2(r, 10)\n"
    "os.write(1, b'reading\\n')\nos.read(10, 1)\n";
// Blocked reading the held-open input, with another thread that could yet
// feed the pipe or end the program.
const std::string reads_with_a_second_thread =
    "import os, threading, time\n"
    "threading.Thread(target=time.sleep, args=(30,), daemon=True).start()\n"
    "os.write(1, b'reading\\n')\nos.read(0, 1)\n";

INSTANTIATE_TEST_SUITE_P(
    run_program, stopped_at_its_limit,
    testing::Values(
        // Blocked on held-open input it has read to the last byte.
        stop_case{.name = "cat_output_collected",
                  .command = {"/bin/cat"},
                  .input = long_input,
                  .options = {.input_held_open = true},
                  .messages = {"/bin/cat" + at_the_limit + "asleep",
                               R"(standard output ends ...")" + std::string(56, 'x') +
                                   R"(\x1B[0mbye\n")"},
                  .written = long_input_size},
        stop_case{.name = "cat_nothing_sent",
                  .command = {"/bin/cat"},
                  .options = {.input_held_open = true},
                  .messages = {"/bin/cat" + at_the_limit + "asleep", "nothing on standard output"}},
        stop_case{
            .name = "cat_output_to_a_file",
            .command = {"/bin/cat"},
            .input = "hello\n",
            .options = {.stdout_path = "/dev/null",
                        .stderr_into_stdout = true,
                        .input_held_open = true},
            .messages = {"/bin/cat" + at_the_limit + "asleep", "standard output goes to /dev/null"},
            .written = 6},
        stop_case{.name = "the_game_waiting_for_a_command",
                  .command = {DUEL_PATH},
                  .options = {.input_held_open = true},
                  .messages = {DUEL_PATH + at_the_limit + "asleep", "standard output ends "},
                  .written = 1},
        // Its last words written just before it blocks.
        stop_case{.name = "last_words_then_blocked",
                  .command = {shell, "-c", "printf 'last words' >&2; printf 'bye'; read line"},
                  .options = {.input_held_open = true},
                  .messages = {shell + at_the_limit + "asleep",
                               R"(standard output ends "bye", standard error ends "last words")"},
                  .written = 13},
        stop_case{.name = "reading_stdin_not_its_held_open_pipe",
                  .command = {reads_its_own_pipe},
                  .options = {.input_held_open = true},
                  .messages = {at_the_limit + "asleep", reading},
                  .written = 8,
                  .interpreted = true},
        stop_case{.name = "reading_descriptor_10_not_stdin",
                  .command = {reads_descriptor_10},
                  .options = {.input_held_open = true},
                  .messages = {at_the_limit + "asleep", reading},
                  .written = 8,
                  .interpreted = true},
        stop_case{.name = "reading_held_open_input_on_two_threads",
                  .command = {reads_with_a_second_thread},
                  .options = {.input_held_open = true},
                  .messages = {at_the_limit + "asleep", reading},
                  .written = 8,
                  .interpreted = true},
        // Asleep elsewhere.
        stop_case{
            .name = "sleep_outputs_collected",
            .command = sleep_on,
            .messages = {"/bin/sleep" + at_the_limit + "asleep", "nothing on standard output"}},
        // Nothing to read: only the program's end is waited for.
        stop_case{.name = "sleep_outputs_to_a_file",
                  .command = sleep_on,
                  .options = {.stdout_path = "/dev/null", .stderr_into_stdout = true},
                  .messages = {"/bin/sleep" + at_the_limit + "asleep",
                               "standard output goes to /dev/null"}},
        // Idle with all its input sent and held open, but not waiting for it.
        stop_case{.name = "sleep_input_held_open",
                  .command = sleep_on,
                  .options = {.input_held_open = true},
                  .messages = {"/bin/sleep" + at_the_limit + "asleep"}},
        // Never reading an input more than its pipe holds: the runner is never
        // blocked in its write, and reaches the limit.
        stop_case{.name = "sleep_with_input_larger_than_its_pipe",
                  .command = sleep_on,
                  .input = long_input,
                  .messages = {"/bin/sleep" + at_the_limit + "asleep"}},
        // Writing without end: the runner always has output to read, and
        // still looks at its clock.
        stop_case{.name = "writing_without_end",
                  .command = {shell, "-c", "while :; do echo y; done"},
                  .messages = {shell + at_the_limit, R"(standard output ends ..."y\ny\n)"},
                  .state = 0,
                  .written = 1},
        // Running, and a process it started with it.
        stop_case{.name = "running_with_a_process_it_started",
                  .command = {shell, "-c", "sleep 30 & echo started $!; wait"},
                  .messages = {shell + at_the_limit, R"(standard output ends "started )"},
                  .written = 8,
                  .leaves_a_process = true},
        // The process it started outlives it, holding its standard output.
        stop_case{.name = "ended_but_its_output_held",
                  .command = {shell, "-c", "sleep 30 & echo started $!"},
                  .messages = {shell +
                                   " has ended, but a process it started still holds its "
                                   "standard output or error open at the time limit of " +
                                   std::to_string(stop_limit.count()) + " ms",
                               R"(standard output ends "started )"},
                  .state = 'Z',
                  .written = 8,
                  .leaves_a_process = true}),
    stop_case_name);

// A program that ends by itself leaves the processes it started alone: only
// one stopped at its limit is killed with its process group. The process it
// leaves here has its outputs elsewhere, so the runner returns at once, and
// writes to a file a moment later, unless it was killed with the program.
TEST(run_program, AProgramThatEndsByItselfLeavesWhatItStartedAlone) {
  const temporary_file file;
  ASSERT_GE(file.fd(), 0);
  const std::optional<program_run> run =
      ran(shell, "",
          {.arguments = {"-c", "(sleep 0.2; echo alive >\"$0\") </dev/null >/dev/null 2>&1 &",
                         file.path()}});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->exit_status, 0);
  EXPECT_TRUE(wait_until([&file] { return file.text() == "alive\n"; }, [] { return false; }))
      << "the process the program started had not written " << wait_deadline.count()
      << " s after, but " << testing::PrintToString(file.text())
      << ": it was killed with the program";
  expect_no_child_left();
}

// A limit shorter than the program's own start: it is stopped at that limit
// all the same, and the limit is what the message says stopped it.
TEST(run_program, ALimitShorterThanTheProgramsStartStopsItAtTheLimit) {
  const std::optional<thrown> error = thrown_by(
      "/bin/cat", "", {.input_held_open = true, .time_limit = std::chrono::milliseconds(10)});
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->stopped) << error->message;
  EXPECT_NE(error->message.find("/bin/cat is still running at its time limit of 10 ms"),
            std::string::npos)
      << error->message;
  expect_no_child_left();
}

// What the program wrote just before its limit, still in its pipes when the
// runner stops it, is in the message: the pipes are read once it has been
// killed. Here the program has written all it will before the runner's first
// look, which comes at its limit of nothing, so nothing has been read before.
TEST(run_program, WhatTheProgramWroteJustBeforeItsLimitIsInTheMessage) {
  const std::string last_words = "last words";
  const std::string bye = "bye";
  bool written = false;
  run_options options{
      .arguments = {"-c", "printf '" + last_words + "' >&2; printf '" + bye + "'; read line"},
      .input_held_open = true,
      .time_limit = std::chrono::milliseconds(0)};
  // Asked before the runner's first look: the clock starts once the counts of
  // the program's process show every byte written.
  options.limit_starts_when = [&](pid_t pid) {
    const auto all = static_cast<std::int64_t>(last_words.size() + bye.size());
    written = wait_until(
        [pid, all] {
          const std::optional<io_counts> counts = io_of(pid);
          return counts && counts->write_bytes >= all;
        },
        [] { return false; });
    return true;
  };
  const std::optional<thrown> error = thrown_by(shell, "", options);
  ASSERT_TRUE(written) << "the program had not written its " << last_words.size() + bye.size()
                       << " bytes within " << wait_deadline.count() << " s";
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->stopped) << error->message;
  EXPECT_NE(error->message.find("standard output ends \"" + bye + "\", standard error ends \"" +
                                last_words + '"'),
            std::string::npos)
      << error->message;
  expect_no_child_left();
}

// Stops the program with `signal` at the runner's first look at it, before
// any input is sent, so that its held-open input waits in the pipe while it is
// stopped; once it has been seen stopped, holds it for a while, then continues
// it.
class program_pauser {
 public:
  explicit program_pauser(int signal) : signal_(signal) {}
  ~program_pauser() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  program_pauser(const program_pauser&) = delete;
  program_pauser& operator=(const program_pauser&) = delete;

  // For run_options::limit_starts_when, which the runner asks before its
  // first look: the clock starts at once.
  [[nodiscard]] std::function<bool(pid_t)> at_the_first_look() {
    return [this](pid_t pid) {
      // The pidfd is taken while the runner has not yet reaped it, so that
      // the signals reach no other process of that pid.
      const int end = pidfd_open(pid, 0);
      if (end >= 0) {
        pidfd_send_signal(end, signal_, nullptr, 0);
        thread_ = std::thread([this, pid, end] { hold(pid, end); });
      }
      return true;
    };
  }

  // Whether the program was seen stopped, by a signal or, under a tracer
  // such as strace, in the tracer's hold of a stop.
  [[nodiscard]] bool seen_stopped() const { return seen_stopped_; }

 private:
  void hold(pid_t pid, int end) {
    seen_stopped_ = wait_until(
        [pid] {
          const char state = state_of(pid);
          return state == 'T' || state == 't';
        },
        [] { return false; });
    // Long enough for a runner that took a stop for the program's end, or
    // for a program that never will, to have acted on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pidfd_send_signal(end, SIGCONT, nullptr, 0);
    close(end);
  }

  int signal_;
  std::atomic<bool> seen_stopped_{false};
  std::thread thread_;
};

struct pause_case {
  std::string_view what;
  int signal;
};

// A program stopped while its held-open input waits in the pipe, and
// continued, reads it and ends by itself: a stop is neither its end nor a
// sign that it never will, and the runner leaves it be until its limit.
TEST(run_program, AProgramStoppedAndContinuedWithItsInputPendingEndsByItself) {
  ASSERT_FALSE(interpreter().empty());
  // Ctrl-Z's stop, which the program takes as the system does by default.
  const signal_handling job_stop(SIGTSTP, SIG_DFL);
  const pause_case cases[] = {
      {"stopped by SIGSTOP", SIGSTOP},
      {"stopped by SIGTSTP, as by Ctrl-Z", SIGTSTP},
  };
  for (const pause_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    std::optional<program_run> run;
    bool stopped = false;
    {
      program_pauser pauser(c.signal);
      run = ran(interpreter(), "line\n",
                {.arguments = {"-I", "-S", "-c", "import os\nos.write(1, os.read(0, 100))\n"},
                 .input_held_open = true,
                 .limit_starts_when = pauser.at_the_first_look()});
      stopped = pauser.seen_stopped();
    }
    EXPECT_TRUE(stopped) << "the program was never seen stopped";
    if (!run) {
      continue;
    }
    EXPECT_EQ(run->out, "line\n");
    EXPECT_EQ(run->exit_status, 0);
  }
  expect_no_child_left();
}

// An exception from the test's own callback, once the program has started,
// goes on to the test, with the program killed and reaped on the way out: a
// runner that only waited for it would wait for as long as it runs.
TEST(run_program, AProgramWhoseRunIsCutShortIsKilledAndReaped) {
  run_options options{.arguments = {"30"}, .time_limit = std::chrono::seconds(2)};
  options.limit_starts_when = [](pid_t /*pid*/) -> bool {
    throw std::runtime_error("the test's own exception");
  };
  const run_outcome outcome = outcome_of("/bin/sleep", "", options);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_FALSE(outcome.error->stopped);
  EXPECT_EQ(outcome.error->message, "the test's own exception");
  EXPECT_LT(outcome.took, options.time_limit) << "the runner waited that long";
  expect_no_child_left();
}

// A test's files go to $TMPDIR, named with its pid; those of a test that has
// gone, as one killed at its time limit, are removed by the next, and those of
// a test still running are not.
TEST(temporary_file, FilesGoUnderTmpdirAndThoseOfGoneTestsAreRemoved) {
  const temporary_file directory_holder;
  ASSERT_GE(directory_holder.fd(), 0);
  const std::string directory = directory_holder.path() + "-directory";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const char* const before = getenv("TMPDIR");
  const std::string tmpdir_before = before == nullptr ? "" : before;
  ASSERT_EQ(setenv("TMPDIR", directory.c_str(), 1), 0);
  // A process that has been reaped: its pid is no process now.
  pid_t gone = 0;
  {
    live_game ended("/bin/true", {});
    gone = ended.pid();
    ASSERT_TRUE(ended.exit()) << ended.failure();
  }
  const std::string prefix = directory + "/" + std::string(temporary_file::prefix);
  const std::string left_by_gone = prefix + std::to_string(gone) + "-killed";
  const std::string left_by_this = prefix + std::to_string(getpid()) + "-running";
  for (const std::string& path : {left_by_gone, left_by_this}) {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  std::string made;
  {
    const temporary_file file;
    made = file.path();
    EXPECT_TRUE(temporary_file::remove_files_of_gone_tests());
  }
  if (before == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", tmpdir_before.c_str(), 1);
  }
  EXPECT_EQ(made.substr(0, prefix.size()), prefix);
  EXPECT_NE(access(made.c_str(), F_OK), 0) << "not removed: " << made;
  EXPECT_NE(access(left_by_gone.c_str(), F_OK), 0) << "left behind: " << left_by_gone;
  EXPECT_EQ(access(left_by_this.c_str(), F_OK), 0) << "removed: " << left_by_this;
  for (const std::string& path : {made, left_by_gone, left_by_this}) {
    unlink(path.c_str());
  }
  rmdir(directory.c_str());
}

// A fast writer under a reader that is gone before it starts. A reader closed
// only once the program runs is still there, now and then, for its first
// write; hence many runs.
TEST(run_program, AReaderLimitOfNothingIsGoneBeforeTheProgramStarts) {
  constexpr int runs = 1000;
  int written = 0;
  for (int i = 0; i < runs; ++i) {
    const std::optional<program_run> run = ran("/bin/echo", "", {.stdout_read_limit = 0});
    if (!run) {
      break;
    }
    written += run->signal == SIGPIPE ? 0 : 1;
  }
  EXPECT_EQ(written, 0) << "of " << runs << " runs, the first write found a reader";
}

// Three write calls, each straight to standard output.
const std::string three_writes = "import os\nfor b in (b'a', b'b', b'c'): os.write(1, b)\n";

struct write_calls_case {
  std::string_view what;
  run_options options;  // arguments and counting are added
  bool collected;       // standard output is collected
};

// The count is the program's exactly, whatever its input and output are; a
// run that does not ask has no count.
TEST(run_program, TheWriteCallsOfAProgramAreCountedWhenAsked) {
  ASSERT_FALSE(interpreter().empty());
  const descriptor null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(null_input.fd(), 0);
  const temporary_file file;
  ASSERT_TRUE(file.fd() >= 0);
  const write_calls_case cases[] = {
      {"pipes all round", {}, true},
      {"input held open", {.input_held_open = true}, true},
      {"input an open descriptor", {.stdin_descriptor = null_input.fd()}, true},
      {"input closed", {.stdin_closed = true}, true},
      {"errors into the output", {.stderr_into_stdout = true}, true},
      {"output a file", {.stdout_path = file.path()}, false},
      // Nothing to collect: only waiting tells when the program is done.
      {"output a file with the errors",
       {.stdout_path = file.path(), .stderr_into_stdout = true},
       false},
  };
  for (const write_calls_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    run_options options = c.options;
    options.arguments = {"-I", "-S", "-c", three_writes};
    options.count_write_calls = true;
    const std::optional<program_run> run = ran(interpreter(), "", options);
    if (!run) {
      continue;
    }
    EXPECT_EQ(run->write_calls, 3);
    EXPECT_EQ(c.collected ? run->out : file.text(), "abc");
    EXPECT_EQ(run->exit_status, 0);
  }
  const std::optional<program_run> uncounted =
      ran(interpreter(), "", {.arguments = {"-I", "-S", "-c", three_writes}});
  ASSERT_TRUE(uncounted.has_value());
  EXPECT_EQ(uncounted->write_calls, -1);
  EXPECT_EQ(uncounted->out, "abc");
}

// With SIGCHLD ignored, the system reaps the program itself and there is no
// status to wait for: /bin/false must not pass for a program that exited 0,
// nor have a count of write calls read from a process that is gone.
TEST(run_program, AProgramThatCannotBeWaitedForIsAnErrorNotAStatus) {
  const signal_handling ignored(SIGCHLD, SIG_IGN);
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "write calls counted" : "write calls not counted");
    const std::optional<thrown> error = thrown_by("/bin/false", "", {.count_write_calls = counted});
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->stopped) << error->message;
    EXPECT_EQ(error->code, std::make_error_code(std::errc::no_child_process)) << error->message;
  }
}

// Blocks `signal` in this process until the test is over.
class signal_blocked {
 public:
  explicit signal_blocked(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~signal_blocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  signal_blocked(const signal_blocked&) = delete;
  signal_blocked& operator=(const signal_blocked&) = delete;

 private:
  sigset_t before_{};
};

// The signal mask named `field` ("SigBlk", "SigIgn") in the text of a
// /proc/<pid>/status, or nothing when it has none.
std::optional<std::uint64_t> mask_in(const std::string& status, const std::string& field) {
  const std::size_t at = status.find("\n" + field + ":\t");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(status.substr(at + field.size() + 3, 16), nullptr, 16);
}

struct disposition_case {
  const char* what;
  int signal;
  bool ignored;  // in the program
};

// The test ignores SIGPIPE (the runner does), SIGCHLD and SIGUSR2, and blocks
// SIGUSR1 (the runner's thread, which outcome_of starts here, has the test's
// mask); the program starts as a shell would start it: nothing blocked,
// SIGPIPE and SIGCHLD handled as the system does by default, and SIGUSR2
// still ignored, as exec leaves it. With SIGCHLD ignored the program cannot be
// waited for, so it writes what it has to a file.
TEST(run_program, TheProgramHasItsSignalsAsAShellLeavesThem) {
  const temporary_file file;
  ASSERT_TRUE(file.fd() >= 0);
  {
    const signal_handling child_ignored(SIGCHLD, SIG_IGN);
    const signal_handling other_ignored(SIGUSR2, SIG_IGN);
    const signal_blocked blocked(SIGUSR1);
    // Not waited for, since SIGCHLD is ignored here: what it throws says so.
    static_cast<void>(thrown_by("/bin/cat", "",
                                {.arguments = {"/proc/self/status"}, .stdout_path = file.path()}));
  }
  const std::string status = file.text();
  EXPECT_EQ(mask_in(status, "SigBlk"), 0U) << status;
  const std::optional<std::uint64_t> ignored = mask_in(status, "SigIgn");
  ASSERT_TRUE(ignored) << status;
  const disposition_case cases[] = {
      {"SIGPIPE", SIGPIPE, false},
      {"SIGCHLD", SIGCHLD, false},
      {"SIGUSR2", SIGUSR2, true},
  };
  for (const disposition_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(((*ignored >> static_cast<unsigned>(c.signal - 1)) & 1U) != 0, c.ignored);
  }
}

// The watchdog of the in-process unit tests, given a test that never returns:
// stuck_unit_test, linked with the watchdog as every in-process unit test is,
// with a limit short enough for a row. It names the test on standard error
// and ends its program with status 1 at that limit; a watchdog that never
// started would leave the program to the runner, which stops it at its own.
TEST(test_watchdog, ATestThatNeverReturnsIsNamedAndEnded) {
  const std::optional<program_run> run = ran(STUCK_UNIT_TEST_PATH, "");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->signal, 0);
  EXPECT_EQ(run->exit_status, 1);
  EXPECT_NE(run->err.find("stuck_unit_test.NeverReturns has not ended within its limit of 200 ms: "
                          "a call under test never returned\n"),
            std::string::npos)
      << run->err;
}

}  // namespace
