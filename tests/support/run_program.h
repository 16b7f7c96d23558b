// Runs a built program as a separate process, as a player or a script would:
// feeds it standard input and collects standard output, standard error and how
// it ended.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct program_run {
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  int exit_status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
};

struct run_options {
  // Extra environment variables, added to the test's own.
  std::vector<std::pair<std::string, std::string>> environment;
  // When set, standard output goes to this file (e.g. /dev/full) instead of
  // being collected.
  std::string stdout_path;
  // When set, standard input is this file (e.g. a directory, which can be
  // opened but not read) instead of a pipe, and the input given to
  // run_program is not used.
  std::string stdin_path;
  // When true, the program starts with standard input closed, as `<&-` does,
  // and the input given to run_program is not used.
  bool stdin_closed = false;
};

// Runs `path` with `input` on standard input, and waits for it to end.
program_run run_program(const std::string& path, std::string_view input,
                        const run_options& options = {});

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H
