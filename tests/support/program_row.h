// Runs a program for one row of a table of cases. A program that the runner
// has to stop (program_stopped) fails that row, with the runner's message
// under the row's SCOPED_TRACE, and gives nothing; a table stops there, as
// each row after it would run to its limit as long. A test that wants the
// exception itself calls run_program.
#ifndef TESTS_SUPPORT_PROGRAM_ROW_H
#define TESTS_SUPPORT_PROGRAM_ROW_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "run_program.h"

// How the row's program ended, or nothing once its failure has been reported.
[[nodiscard]] inline std::optional<program_run> run_row(const std::string& path,
                                                        std::string_view input,
                                                        const run_options& options = {}) {
  try {
    return run_program(path, input, options);
  } catch (const program_stopped& stopped) {
    ADD_FAILURE() << stopped.what();
    return std::nullopt;
  }
}

#endif  // TESTS_SUPPORT_PROGRAM_ROW_H
