// The animals program run as a user runs it: its two lines, its report when
// standard output cannot be written, and, in the test build whose heap fails on
// request, every allocation of the demonstration failing in turn.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "being_traced.h"
#include "program_row.h"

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
    // The shipped program's leak check cannot run under a tracer, which a
    // tracer of the test's is for its children too.
    if (being_traced()) {
      options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    }
    const std::optional<program_run> run = run_row(animals_path, "", options);
    if (!run) {
      break;  // it ran to its time limit, and each row after it would as long
    }
    EXPECT_EQ(run->signal, 0);
    EXPECT_EQ(run->exit_status, given.exit_status);
    EXPECT_EQ(run->out, given.out);
    EXPECT_EQ(run->err, given.err);
  }
}

// Like other tools under `| head`, the program ends quietly when its reader
// has gone.
TEST(AnimalsProgram, EndsQuietlyOnAClosedPipe) {
  const program_run run = run_program(animals_path, "", {.stdout_read_limit = 0});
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
      SCOPED_TRACE(testing::Message() << "allocation " << n);
      run_options options;
      options.environment = {{"FAIL_ALLOCATION", std::to_string(n)},
                             {"FAIL_ALLOCATION_MODE", mode}};
      const std::optional<program_run> run = run_row(animals_failing_path, "", options);
      if (!run) {
        return;  // it ran to its time limit, and each run after it would as long
      }
      EXPECT_EQ(run->signal, 0);
      if (run->exit_status == 0) {
        EXPECT_EQ(run->out, demonstration);
        EXPECT_EQ(run->err, "");
        break;
      }
      EXPECT_EQ(run->exit_status, 1);
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(run->err, "animals: out of memory\n");
    }
    EXPECT_EQ(n, demonstration_blocks + 1) << "the first run that succeeded";
  }
}

}  // namespace
