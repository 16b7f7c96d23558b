// What a program writes onto a regular file when its whole input is a regular
// file too: every byte of its input at hand, and its screen never short of
// room, so that it never waits. A test that feeds the same input piece by
// piece, or reads the screen late, compares what arrived with this.
#ifndef TESTS_SUPPORT_SCREEN_FROM_A_FILE_H
#define TESTS_SUPPORT_SCREEN_FROM_A_FILE_H

#include <optional>
#include <string>
#include <string_view>

#include "program_row.h"
#include "temporary_file.h"

// What `program` writes when it reads the file at `script`; nothing when it
// could not be played so or did not end with status 0 (a program the runner
// had to stop has failed the row already).
[[nodiscard]] inline std::optional<std::string> screen_from_a_script(const std::string& program,
                                                                     const std::string& script) {
  const temporary_file screen;
  if (screen.fd() < 0) {
    return std::nullopt;
  }
  const std::optional<program_run> run =
      run_row(program, "", {.stdout_path = screen.path(), .stdin_path = script});
  if (!run || run->exit_status != 0) {
    return std::nullopt;
  }
  return screen.text();
}

// The same for `input`, put in a file of its own first.
[[nodiscard]] inline std::optional<std::string> screen_from_a_file(const std::string& program,
                                                                   std::string_view input) {
  const temporary_file script;
  if (script.fd() < 0 || !script.write_all(input)) {
    return std::nullopt;
  }
  return screen_from_a_script(program, script.path());
}

#endif  // TESTS_SUPPORT_SCREEN_FROM_A_FILE_H
