// The runner behind the C++ tests that start a program. A fault here lets a
// broken program pass: a status it never gave, or descriptors it was never
// meant to have.
#include "run_program.h"
#include "process_view.h"
#include "temporary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// A descriptor of the test's own, closed once the test is over.
class own_descriptor {
 public:
  explicit own_descriptor(int fd) : fd_(fd) {}
  ~own_descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  own_descriptor(const own_descriptor&) = delete;
  own_descriptor& operator=(const own_descriptor&) = delete;

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

struct descriptors_case {
  std::string_view what;
  run_options options;
  std::string_view listed;
};

// Descriptors the test holds open across exec, as a shell or CTest may hand
// it: one at the lowest free number, below the runner's own pipes, and one
// far above them. Neither may reach the program.
TEST(run_program, TheProgramHasItsStandardDescriptorsAndNothingElse) {
  // Above the standard three, should the test have been started with one of
  // them closed.
  const own_descriptor null_device(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const own_descriptor low(fcntl(null_device.fd(), F_DUPFD, STDERR_FILENO + 1));
  ASSERT_GT(low.fd(), STDERR_FILENO);
  const own_descriptor high(fcntl(low.fd(), F_DUPFD, 512));
  ASSERT_GE(high.fd(), 512);
  ASSERT_EQ(fcntl(low.fd(), F_GETFD), 0) << "not closed on exec";
  ASSERT_EQ(fcntl(high.fd(), F_GETFD), 0) << "not closed on exec";
  const std::vector<std::string> arguments = {"-c", list_descriptors};
  const descriptors_case cases[] = {
      {"pipes all round", {.arguments = arguments}, "0 1 2"},
      {"files for both",
       {.arguments = arguments, .stdout_path = "/dev/null", .stdin_path = "/dev/null"},
       "0 1 2"},
      {"an open descriptor for input",
       {.arguments = arguments, .stdin_descriptor = low.fd()},
       "0 1 2"},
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

// With the test's standard input closed, the program still has its own
// three, its input sent and its outputs collected, as any other time.
TEST(run_program, ATestWithItsStandardInputClosedRunsItsProgramAsAnyOther) {
  const std::string echo_and_list =
      "import sys\nsys.stdout.write(sys.stdin.read())\n" + list_descriptors;
  std::optional<program_run> run;
  {
    const standard_descriptor_closed closed(STDIN_FILENO);
    ASSERT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1);
    run = run_program(python, "typed\n", {.arguments = {"-c", echo_and_list}});
  }
  EXPECT_EQ(run->out, "typed\n");
  EXPECT_EQ(run->err, "0 1 2");
  EXPECT_EQ(run->exit_status, 0);
}

struct call_kind_case {
  std::string_view what;
  std::int64_t number;  // of the call
  unsigned char elf_class;
  unsigned char byte_order;
  std::uint16_t machine;
  call_kind kind;
};

// An ELF header's start, up to its machine, for `c`.
std::string elf_header(const call_kind_case& c) {
  std::string header(20, '\0');
  header.replace(0, 4,
                 "\x7f"
                 "ELF");
  header[4] = static_cast<char>(c.elf_class);
  header[5] = static_cast<char>(c.byte_order);
  const auto high = static_cast<char>(c.machine >> 8U);
  const auto low = static_cast<char>(c.machine & 0xffU);
  header[18] = c.byte_order == 2 ? high : low;
  header[19] = c.byte_order == 2 ? low : high;
  return header;
}

// Each instruction set numbers its calls its own way, and a 64-bit test sees
// 32-bit programs only in a 32-bit build: the numbers are checked here, from
// headers made for each, in every build.
TEST(process_view, EachInstructionSetsCallsAreKnownByTheirNumbers) {
  constexpr unsigned char bits32 = 1;
  constexpr unsigned char bits64 = 2;
  constexpr unsigned char little = 1;
  const call_kind_case cases[] = {
      {"x86-64 read", 0, bits64, little, 62, call_kind::read},
      {"x86-64 poll", 7, bits64, little, 62, call_kind::poll},
      {"x86-64 ppoll", 271, bits64, little, 62, call_kind::poll},
      {"x86-64 restart_syscall", 219, bits64, little, 62, call_kind::restart},
      {"x86-64 write", 1, bits64, little, 62, call_kind::other},
      {"i386 read", 3, bits32, little, 3, call_kind::read},
      {"i386 poll", 168, bits32, little, 3, call_kind::poll},
      {"i386 ppoll", 309, bits32, little, 3, call_kind::poll},
      {"i386 ppoll_time64", 414, bits32, little, 3, call_kind::poll},
      {"i386 restart_syscall", 0, bits32, little, 3, call_kind::restart},
      {"i386 write", 4, bits32, little, 3, call_kind::other},
      {"aarch64 read", 63, bits64, little, 183, call_kind::read},
      {"aarch64 ppoll", 73, bits64, little, 183, call_kind::poll},
      {"aarch64 restart_syscall", 128, bits64, little, 183, call_kind::restart},
      {"aarch64 write", 64, bits64, little, 183, call_kind::other},
      {"aarch64, big-endian header", 63, bits64, 2, 183, call_kind::read},
      {"x86-64's machine, 32-bit class", 0, bits32, little, 62, call_kind::other},
      {"i386's machine, 64-bit class", 3, bits64, little, 3, call_kind::other},
      {"another machine", 63, bits64, little, 243, call_kind::other},
      {"no call", -1, bits64, little, 62, call_kind::other},
  };
  for (const call_kind_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_EQ(call_kind_in(elf_header(c), c.number), c.kind);
  }
  EXPECT_EQ(call_kind_in("#!/bin/sh\n", 0), call_kind::other);
}

TEST(run_program, StandardErrorIntoStandardOutputKeepsTheOrderOfTheLines) {
  const program_run run = run_program(
      shell, "",
      {.arguments = {"-c", "echo first; echo second >&2; echo third"}, .stderr_into_stdout = true});
  EXPECT_EQ(run.out, "first\nsecond\nthird\n");
  EXPECT_EQ(run.err, "");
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
// outlives its time limit.
const std::string input_ending = "timeout 1 cat >/dev/null && echo ended || echo open";

// The input reaches the program, and is held open when asked, whether the
// program's output is collected or goes to a file, with or without its errors.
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
    const program_run run = run_program(c.command.front(), c.input, options);
    EXPECT_EQ(c.output == output_to::collected ? run.out : file.text(), c.printed);
    EXPECT_EQ(run.exit_status, 0);
  }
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
    const program_run run = run_program(shell, "", {.arguments = {"-c", std::string(c.script)}});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.signal, c.signal);
  }
}

// What run_program threw: its code (none when it stopped the program, or
// for another exception) and message.
struct thrown {
  std::error_code code;
  std::string message;
  bool stopped;  // a program_stopped: the runner stopped the program
};

// How long past a run's own time limit the runner may take to return: it
// kills and reaps at once, so a runner still there by then is stuck, in its
// own write or waiting for a child it never killed. The program is then
// killed here, so that the row fails by name rather than at CTest's limit.
constexpr std::chrono::seconds runner_grace(5);

// What running `path` throws, or nothing when it runs, and how long the
// runner took to return.
struct run_outcome {
  std::optional<thrown> error;
  std::chrono::steady_clock::duration took{};
};

[[nodiscard]] run_outcome outcome_of(const std::string& path, std::string_view input,
                                     const run_options& options) {
  // The program's pidfd, taken as it starts, so that the kill below reaches
  // no other process, whatever the runner did meanwhile.
  std::atomic<int> program_end{-1};
  run_options watched = options;
  watched.started = [&program_end, &options](pid_t pid) {
    program_end.store(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (options.started) {
      options.started(pid);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::future<std::optional<thrown>> result =
      std::async(std::launch::async, [&]() -> std::optional<thrown> {
        try {
          const program_run run = run_program(path, input, watched);
          ADD_FAILURE() << "ran, exit status " << run.exit_status << ", signal " << run.signal
                        << ", output \"" << run.out << '"';
        } catch (const std::system_error& e) {
          return thrown{e.code(), e.what(), false};
        } catch (const program_stopped& e) {
          return thrown{{}, e.what(), true};
        } catch (const std::exception& e) {
          return thrown{{}, e.what(), false};
        }
        return std::nullopt;
      });
  if (result.wait_for(options.time_limit + runner_grace) == std::future_status::timeout) {
    ADD_FAILURE() << "the runner had not returned " << runner_grace.count()
                  << " s past its time limit; the program is killed here";
    if (program_end.load() >= 0) {
      syscall(SYS_pidfd_send_signal, program_end.load(), SIGKILL, nullptr, 0);
    }
  }
  run_outcome outcome{result.get(), std::chrono::steady_clock::now() - start};
  if (program_end.load() >= 0) {
    close(program_end.load());
  }
  return outcome;
}

// What running `path` throws, or nothing when it runs.
[[nodiscard]] std::optional<thrown> thrown_by(const std::string& path, std::string_view input,
                                              const run_options& options) {
  return outcome_of(path, input, options).error;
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

// Expects that the test has no child left unreaped.
void expect_no_child_left() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left unreaped";
  EXPECT_EQ(errno, ECHILD);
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

// The interpreter itself. PYTHON_PATH may be a launcher, such as pyenv's
// shim, that runs programs of its own before it execs the interpreter, and
// their write calls would count as the program's.
[[nodiscard]] const std::string& interpreter() {
  static const std::string path =
      run_program(python, "",
                  {.arguments = {"-I", "-S", "-c", "import sys; print(sys.executable, end='')"}})
          .out;
  return path;
}

struct stop_case {
  std::string_view name;             // the row's name, as the last part of its test's
  std::vector<std::string> command;  // the program and its arguments
  std::string input;
  run_options options;                // the command is added
  std::vector<std::string> messages;  // each is in what run_program throws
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(has_ended(pid)) << "process " << pid
                              << ", which the program started, is still there, in state "
                              << state_of(pid);
}

void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }

std::string stop_case_name(const testing::TestParamInfo<stop_case>& info) {
  return std::string(info.param.name);
}

// Runs `c`, which must not end by itself: it is stopped, with program_stopped,
// killed and reaped, and the message is the one the row expects. Gives how
// long the runner took.
std::chrono::steady_clock::duration expect_stopped(const stop_case& c) {
  run_options options = c.options;
  std::string path = c.command.front();
  options.arguments.assign(c.command.begin() + 1, c.command.end());
  if (c.interpreted) {
    path = interpreter();
    options.arguments = {"-I", "-S", "-c", c.command.front()};
  }
  const run_outcome outcome = outcome_of(path, c.input, options);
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
  return outcome.took;
}

const std::string blocked =
    ": blocked reading standard input, held open and empty: it can never end by itself";

// A limit far beyond the moment the program is found blocked: a stop left to
// the limit says "still running at its time limit", and fails the row, as
// does one that comes any later than a fraction of it. A few seconds, so that
// a detector that never fires fails its row in seconds.
constexpr std::chrono::seconds far_limit(5);
constexpr std::chrono::milliseconds soon_enough = far_limit / 4;

class stopped_at_once : public testing::TestWithParam<stop_case> {};

// A program blocked reading input that is held open and has all been read
// will never end: it is stopped as soon as that shows, not at its time limit.
// Its output's last bytes are in the message, with the screen's control bytes
// readable.
TEST_P(stopped_at_once, AProgramBlockedOnHeldOpenInputItHasReadIsStoppedAtOnce) {
  EXPECT_LT(expect_stopped(GetParam()), soon_enough) << "stopped only then";
}

// More than a pipe holds, so that some is sent only once cat has read; the
// message has the last 64 bytes of its output.
const std::string long_input = std::string(200000, 'x') + "\x1B[0mbye\n";

INSTANTIATE_TEST_SUITE_P(
    run_program, stopped_at_once,
    testing::Values(stop_case{"cat_output_collected",
                              {"/bin/cat"},
                              long_input,
                              {.input_held_open = true, .time_limit = far_limit},
                              {"/bin/cat" + blocked, R"(standard output ends ...")" +
                                                         std::string(56, 'x') +
                                                         R"(\x1B[0mbye\n")"}},
                    stop_case{"cat_nothing_sent",
                              {"/bin/cat"},
                              "",
                              {.input_held_open = true, .time_limit = far_limit},
                              {"/bin/cat" + blocked, "nothing on standard output"}},
                    stop_case{"cat_output_to_a_file",
                              {"/bin/cat"},
                              "hello\n",
                              {.stdout_path = "/dev/null",
                               .stderr_into_stdout = true,
                               .input_held_open = true,
                               .time_limit = far_limit},
                              {"/bin/cat" + blocked, "standard output goes to /dev/null"}},
                    // The game as this build made it, so that a 32-bit build of the tests
                    // finds its read by the number of its own instruction set.
                    stop_case{"the_game_waiting_for_a_command",
                              {DUEL_PATH},
                              "",
                              {.input_held_open = true, .time_limit = far_limit},
                              {DUEL_PATH + blocked}},
                    // Its last words written just before it blocks: the runner may find
                    // it blocked before it has read them, and reads them then.
                    stop_case{"last_words_then_blocked",
                              {shell, "-c", "printf 'last words' >&2; printf 'bye'; read line"},
                              "",
                              {.input_held_open = true, .time_limit = far_limit},
                              {shell + blocked,
                               R"(standard output ends "bye", standard error ends "last words")"}}),
    stop_case_name);

class stopped_at_its_limit : public testing::TestWithParam<stop_case> {};
constexpr std::chrono::seconds wait_limit(5);

// A program that neither ends nor waits on its input is stopped at its time
// limit, and the message tells where it waited. The limit leaves each program
// time to reach its wait on a loaded machine; each ends by itself, long after
// its limit, should the limit not hold.
TEST_P(stopped_at_its_limit, AProgramThatDoesNotEndIsStoppedAtItsTimeLimit) {
  EXPECT_GE(expect_stopped(GetParam()), wait_limit) << "stopped before its limit";
}

const std::vector<std::string> sleep_on = {"/bin/sleep", "30"};
const std::string sleeping = "/bin/sleep is still running at its time limit of 5000 ms, ";
// The kernel's name for a sleep, as /proc/<pid>/wchan has it: hrtimer_nanosleep
// or do_nanosleep, by kernel.
const std::string in_nanosleep = "nanosleep";
const std::string still_reading =
    " is still running at its time limit of 5000 ms, reading standard input";
// Standard input is another pipe, never written, in place of the runner's.
const std::string reads_its_own_pipe =
    "import os, signal\nsignal.alarm(30)\nr, w = os.pipe()\nos.dup2(r, 0)\nos.read(0, 1)\n";
// Blocked reading descriptor 10, a pipe of its own never written, with the
// held-open pipe still its standard input: only a read of standard input
// waits for the runner's pipe. Ten, since /proc/<pid>/syscall shows it as
// 0xa.
const std::string reads_descriptor_10 =
    "import os, signal\nsignal.alarm(30)\nr, w = os.pipe()\nos.dup2(r, 10)\nos.read(10, 1)\n";
// Another thread could feed the pipe or end the program: only a program of one
// thread is known never to.
const std::string reads_with_a_second_thread =
    "import os, threading, time\n"
    "threading.Thread(target=time.sleep, args=(30,), daemon=True).start()\nos.read(0, 1)\n";

INSTANTIATE_TEST_SUITE_P(
    run_program, stopped_at_its_limit,
    testing::Values(
        stop_case{"sleep_outputs_collected",
                  sleep_on,
                  "",
                  {.time_limit = wait_limit},
                  {sleeping, in_nanosleep, "nothing on standard output"}},
        // Nothing to read: only the program's end is waited for.
        stop_case{
            "sleep_outputs_to_a_file",
            sleep_on,
            "",
            {.stdout_path = "/dev/null", .stderr_into_stdout = true, .time_limit = wait_limit},
            {sleeping, in_nanosleep, "standard output goes to /dev/null"}},
        // Idle with all its input sent and held open, but not waiting for it.
        stop_case{"sleep_input_held_open",
                  sleep_on,
                  "",
                  {.input_held_open = true, .time_limit = wait_limit},
                  {sleeping, in_nanosleep}},
        stop_case{"blocked_reading_standard_input_but_not_the_held_open_pipe",
                  {reads_its_own_pipe},
                  "",
                  {.input_held_open = true, .time_limit = wait_limit},
                  {still_reading},
                  true},
        stop_case{"blocked_reading_descriptor_10_not_standard_input",
                  {reads_descriptor_10},
                  "",
                  {.input_held_open = true, .time_limit = wait_limit},
                  {" is still running at its time limit of 5000 ms, reading descriptor 10"},
                  true},
        stop_case{"blocked_reading_held_open_input_with_a_second_thread",
                  {reads_with_a_second_thread},
                  "",
                  {.input_held_open = true, .time_limit = wait_limit},
                  {still_reading},
                  true},
        // The process it started outlives it, holding its standard output.
        stop_case{
            "ended_but_its_output_held",
            {shell, "-c", "sleep 30 & echo started $!"},
            "",
            {.time_limit = wait_limit},
            {shell + " has ended, but a process it started still holds its standard output or "
                     "error open at the time limit of 5000 ms",
             R"(standard output ends "started )"},
            false,
            true}),
    stop_case_name);

// At its limit, the program is stopped for its limit, whatever else shows
// then: cat, blocked on held-open input by the time a limit shorter than the
// runner's look-again interval is reached, is still running at its limit.
TEST(run_program, AtItsTimeLimitTheLimitIsWhatStopsTheProgram) {
  const std::optional<thrown> error = thrown_by(
      "/bin/cat", "", {.input_held_open = true, .time_limit = std::chrono::milliseconds(10)});
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->stopped) << error->message;
  EXPECT_NE(error->message.find("/bin/cat is still running at its time limit of 10 ms"),
            std::string::npos)
      << error->message;
  expect_no_child_left();
}

// How a reader is held at the end of its read of standard input, with the
// input it was given read and none left in the pipe: just as a reader blocked
// on held-open input shows read, but it is not waiting, and reads on once let
// go.
enum class held { by_a_tracer, by_sigstop };

// Whether a system call, as the kernel numbers it on `arch`, is read.
bool is_read(std::uint32_t arch, std::uint64_t number) {
  return (arch == AUDIT_ARCH_X86_64 && number == 0) || (arch == AUDIT_ARCH_I386 && number == 3) ||
         (arch == AUDIT_ARCH_AARCH64 && number == 63);
}

// Holds the program that the runner tells it of, through started(), at the
// end of its first read of standard input, as `how` says, for a while that spans many of
// the runner's looks, then lets it go. It traces the program to find that
// read. A program that something traces already, as when the whole test runs
// under strace, cannot be traced again: it is let be, and only that tracer
// holds it, at each of its system calls.
class reader_holder {
 public:
  explicit reader_holder(held how) : thread_([this, how] { hold(how); }) {}
  ~reader_holder() {
    done_ = true;
    thread_.join();
  }
  reader_holder(const reader_holder&) = delete;
  reader_holder& operator=(const reader_holder&) = delete;

  // For run_options::started.
  [[nodiscard]] std::function<void(pid_t)> started() {
    return [this](pid_t pid) { pid_.store(pid); };
  }

 private:
  void hold(held how) {
    pid_t pid = 0;
    while (!done_ && (pid = pid_.load()) == 0) {
      std::this_thread::yield();
    }
    if (pid == 0 || ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
      return;
    }
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    bool in_read_of_input = false;
    int status = 0;
    while (waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) {
      int passed_on = 0;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info call{};
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call);
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY) {
          in_read_of_input = is_read(call.arch, call.entry.nr) && call.entry.args[0] == 0;
        } else if (call.op == PTRACE_SYSCALL_INFO_EXIT && in_read_of_input) {
          let_go_after_a_while(pid, how);
          return;
        }
      } else if (status >> 16 != PTRACE_EVENT_STOP) {
        passed_on = WSTOPSIG(status);  // a signal for the program, not a stop
      }
      ptrace(PTRACE_SYSCALL, pid, nullptr, passed_on);
    }
  }

  // The runner looks every few milliseconds; a while is many of its looks.
  // The test waits for nothing here: the program goes on once let go, and
  // ends, whatever the runner did meanwhile, unless it killed it.
  static void let_go_after_a_while(pid_t pid, held how) {
    constexpr std::chrono::milliseconds a_while(300);
    if (how == held::by_a_tracer) {
      std::this_thread::sleep_for(a_while);
      ptrace(PTRACE_DETACH, pid, nullptr, 0);
      return;
    }
    // Stopped as it leaves the read: the pidfd is taken while it is held, so
    // that SIGCONT reaches no other process of that pid should the runner have
    // killed and reaped it meanwhile.
    const int end = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ptrace(PTRACE_DETACH, pid, nullptr, SIGSTOP);
    std::this_thread::sleep_for(a_while);
    if (end >= 0) {
      syscall(SYS_pidfd_send_signal, end, SIGCONT, nullptr, 0);
      close(end);
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<pid_t> pid_{0};
  std::thread thread_;
};

// Reads what it is given once it is traced, and writes it back.
const std::string echo_once_traced =
    "import os\n"
    "while '\\nTracerPid:\\t0\\n' in open('/proc/self/status').read():\n"
    "    pass\n"
    "os.write(1, os.read(0, 100))\n";

// A reader held at the end of its read is not waiting for input, whatever
// /proc/<pid>/syscall shows: it is left to end by itself.
TEST(run_program, AReaderHeldAtTheEndOfItsReadIsLeftToEndByItself) {
  ASSERT_FALSE(interpreter().empty());
  for (const held how : {held::by_a_tracer, held::by_sigstop}) {
    SCOPED_TRACE(how == held::by_a_tracer ? "held by a tracer" : "held by SIGSTOP");
    reader_holder holder(how);
    try {
      const program_run run = run_program(interpreter(), "line\n",
                                          {.arguments = {"-I", "-S", "-c", echo_once_traced},
                                           .input_held_open = true,
                                           .started = holder.started()});
      EXPECT_EQ(run.out, "line\n");
      EXPECT_EQ(run.exit_status, 0);
    } catch (const program_stopped& stopped) {
      ADD_FAILURE() << stopped.what();
    }
  }
  expect_no_child_left();
}

// An exception from the test's own callback, once the program has started,
// goes on to the test, with the program killed and reaped on the way out: a
// runner that only waited for it would wait for as long as it runs.
TEST(run_program, AProgramWhoseRunIsCutShortIsKilledAndReaped) {
  run_options options{.arguments = {"30"}, .time_limit = std::chrono::seconds(2)};
  options.started = [](pid_t /*pid*/) { throw std::runtime_error("the test's own exception"); };
  const run_outcome outcome = outcome_of("/bin/sleep", "", options);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_FALSE(outcome.error->stopped);
  EXPECT_EQ(outcome.error->message, "the test's own exception");
  EXPECT_LT(outcome.took, options.time_limit) << "the runner waited that long";
  expect_no_child_left();
}

struct wait_case {
  std::string_view what;
  std::optional<std::size_t> sent;  // bytes sent before the look, if any
  io_counts counts;                 // the process's counts at the look
  bool is_new;
};

// A process still asleep in the wait that the test has since sent something
// to shows that wait until it wakes: seen then, it is the old wait, and the
// screen before the next is not drawn yet. Each row follows the one before.
TEST(process_view, AWaitIsNewOnceEverythingSentSinceTheLastHasBeenRead) {
  const wait_case cases[] = {
      {"the first wait", std::nullopt, {10, 2, 1}, true},
      {"nothing sent since: the same wait", std::nullopt, {10, 2, 1}, true},
      {"3 bytes sent, no read since", 3, {10, 2, 1}, false},
      {"a read that took 2 of them", std::nullopt, {12, 3, 1}, false},
      {"a read that took the third", std::nullopt, {13, 4, 2}, true},
      {"the end of the input, no read since", 0, {13, 4, 2}, false},
      {"a read that found the end", std::nullopt, {13, 5, 2}, true},
  };
  wait_record record;
  for (const wait_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    if (c.sent) {
      record.sent(*c.sent);
    }
    EXPECT_EQ(record.is_new(c.counts), c.is_new);
  }
}

// The game waits in poll both for input left non-blocking and for room on an
// output left so; only the first is a wait for input. Each row's game is
// watched until it sleeps in poll, then let go: its input ended, or its screen
// read.
TEST(process_view, APollIsAWaitForInputOnlyWhenItWatchesStandardInput) {
  temporary_file moves;
  ASSERT_GE(moves.fd(), 0);
  std::string script;
  for (int turn = 0; turn < 10000; ++turn) {
    script += "s-\n";
  }
  ASSERT_TRUE(moves.write_all(script));
  for (const bool waits_for_input : {true, false}) {
    SCOPED_TRACE(waits_for_input ? "nothing to read yet" : "no room on the screen");
    std::array<int, 2> ends{-1, -1};
    ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    const int games_end = waits_for_input ? ends[0] : ends[1];
    ASSERT_TRUE(make_non_blocking(games_end));
    run_options options = {.stdout_path = "/dev/null", .stdin_descriptor = games_end};
    if (!waits_for_input) {
      options = {.stdout_descriptor = games_end, .stdin_path = moves.path()};
    }
    std::atomic<pid_t> game{0};
    options.started = [&game](pid_t pid) { game.store(pid); };
    auto run = std::async(std::launch::async, [&] { return run_program(DUEL_PATH, "", options); });
    // Asleep in a poll, whatever it watches; then what the rule makes of it.
    std::optional<sleep_state> sleep;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!sleep && std::chrono::steady_clock::now() < deadline) {
      const pid_t pid = game.load();
      const std::optional<system_call_state> call = pid > 0 ? system_call_of(pid) : std::nullopt;
      if (call && !call->running && call_kind_of(pid, call->number) == call_kind::poll &&
          state_of(pid) == 'S') {
        sleep = asleep_in(pid);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // What the game waited for comes: the end of its input, or a reader.
    close(games_end);
    const int ours = waits_for_input ? ends[1] : ends[0];
    std::string drained(65536, '\0');
    while (!waits_for_input && read(ours, drained.data(), drained.size()) > 0) {
    }
    close(ours);
    EXPECT_EQ(run.get().exit_status, 0);
    ASSERT_TRUE(sleep.has_value()) << "the game was never seen asleep in poll";
    EXPECT_EQ(sleep->call, call_kind::poll);
    EXPECT_EQ(sleep->polls_input, waits_for_input);
  }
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
  static_cast<void>(run_program("/bin/true", "", {.started = [&gone](pid_t pid) { gone = pid; }}));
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
    const program_run run = run_program("/bin/echo", "", {.stdout_read_limit = 0});
    written += run.signal == SIGPIPE ? 0 : 1;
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
  const own_descriptor null_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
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
    const program_run run = run_program(interpreter(), "", options);
    EXPECT_EQ(run.write_calls, 3);
    EXPECT_EQ(c.collected ? run.out : file.text(), "abc");
    EXPECT_EQ(run.exit_status, 0);
  }
  const program_run uncounted =
      run_program(interpreter(), "", {.arguments = {"-I", "-S", "-c", three_writes}});
  EXPECT_EQ(uncounted.write_calls, -1);
  EXPECT_EQ(uncounted.out, "abc");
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
// status to wait for: /bin/false must not pass for a program that exited 0,
// nor have a count of write calls read from a process that is gone.
TEST(run_program, AProgramThatCannotBeWaitedForIsAnErrorNotAStatus) {
  const signal_handling ignored(SIGCHLD, SIG_IGN);
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "write calls counted" : "write calls not counted");
    EXPECT_THROW(static_cast<void>(run_program("/bin/false", "", {.count_write_calls = counted})),
                 std::system_error);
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
// SIGUSR1; the program starts as a shell would start it: nothing blocked,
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
    try {
      static_cast<void>(run_program(
          "/bin/cat", "", {.arguments = {"/proc/self/status"}, .stdout_path = file.path()}));
    } catch (const std::system_error&) {
      // Not waited for: SIGCHLD is ignored here.
    }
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

}  // namespace
