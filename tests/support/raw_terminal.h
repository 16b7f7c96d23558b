// A pseudo-terminal that passes every byte as it is written (no line end
// becomes CR LF), for tests that write into a terminal and compare what
// arrives at its other end with what was written.
#ifndef TESTS_SUPPORT_RAW_TERMINAL_H
#define TESTS_SUPPORT_RAW_TERMINAL_H

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// Opens a pseudo-terminal: `outer`, the end a terminal emulator would hold,
// and `inner`, the terminal a program writes to, in raw mode; both closed on
// exec. False when either cannot be made; what was opened is then in the
// two, -1 for what was not, for the caller to close.
[[nodiscard]] inline bool open_raw_terminal(int& outer, int& inner) {
  inner = -1;
  outer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (outer < 0 || grantpt(outer) != 0 || unlockpt(outer) != 0) {
    return false;
  }
  const char* const name = ptsname(outer);
  inner = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (inner < 0 || tcgetattr(inner, &raw) != 0) {
    return false;
  }
  cfmakeraw(&raw);
  return tcsetattr(inner, TCSANOW, &raw) == 0;
}

#endif  // TESTS_SUPPORT_RAW_TERMINAL_H
