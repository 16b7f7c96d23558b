// Plays each input file through the built duel program as a player would, on its standard
// input, and fails unless every game ends with status 0 and nothing on standard error. The
// program's own sanitizers, leak checking included, report on standard error.
//
// Usage: duel_program_replay PROGRAM INPUT...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "run_program.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: duel_program_replay PROGRAM INPUT...\n", stderr);
    return 2;
  }
  const std::string program = argv[1];
  int failures = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      ++failures;
      continue;
    }
    const std::string input((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const program_run run = run_program(program, input);
    if (run.exit_status != 0 || run.signal != 0 || !run.err.empty()) {
      std::fprintf(stderr, "%s: status %d, signal %d, standard error:\n%s\n", argv[i],
                   run.exit_status, run.signal, run.err.c_str());
      ++failures;
    }
  }
  std::printf("%d inputs played, %d failed\n", argc - 2, failures);
  return failures == 0 ? 0 : 1;
}
