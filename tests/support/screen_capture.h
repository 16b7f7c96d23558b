// What a call of the game writes to its screen, for the duel's unit tests:
// the messages and panels, sent into a file of the test's in place of
// standard output, so that gtest's own output never mixes with them.
#ifndef TESTS_SUPPORT_SCREEN_CAPTURE_H
#define TESTS_SUPPORT_SCREEN_CAPTURE_H

#include <unistd.h>

#include <string>

#include "console.h"
#include "temporary_file.h"

// While alive, the screen buffer is sent to a file of the test's. Standard
// output is put back on every path, with whatever the buffer held before.
class screen_capture {
 public:
  screen_capture() {
    static_cast<void>(send_output(standard_output));
    if (sink_.fd() >= 0) {
      standard_output.fd = sink_.fd();
    }
  }
  ~screen_capture() { static_cast<void>(restore()); }
  screen_capture(const screen_capture&) = delete;
  screen_capture& operator=(const screen_capture&) = delete;

  // Everything written since the capture began; ends the capture. A capture
  // that could not begin or send gives a text that matches no expected
  // output, so a test never passes on output it did not see.
  [[nodiscard]] std::string text() {
    if (!restore()) {
      return "(the screen could not be captured)";
    }
    return sink_.text();
  }

 private:
  // Sends what the capture holds into the file and gives the screen back to
  // standard output; true when the capture was on and every byte went out.
  bool restore() {
    if (sink_.fd() < 0 || standard_output.fd != sink_.fd()) {
      return false;
    }
    const bool sent = send_output(standard_output) == 0;
    standard_output.fd = STDOUT_FILENO;
    standard_output.failure = 0;
    return sent;
  }

  temporary_file sink_;
};

// What `call` writes to the screen. Assertions may go inside the call too:
// gtest writes through stdio, never into the screen buffer.
template <typename Call>
[[nodiscard]] std::string output_of(Call call) {
  screen_capture capture;
  call();
  return capture.text();
}

#endif  // TESTS_SUPPORT_SCREEN_CAPTURE_H
