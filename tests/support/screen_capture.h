// What a call of the game writes to its screen, for the duel's unit tests:
// the messages and panels, sent into a memory file in place of standard
// output, so that gtest's own output never mixes with them.
#ifndef TESTS_SUPPORT_SCREEN_CAPTURE_H
#define TESTS_SUPPORT_SCREEN_CAPTURE_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "console.h"

// While alive, the screen buffer is sent to a memory file. Standard output is
// put back on every path, with whatever the buffer held before.
class screen_capture {
 public:
  screen_capture() : sink_(memfd_create("duel-screen", MFD_CLOEXEC)) {
    static_cast<void>(send_output(standard_output));
    if (sink_ >= 0) {
      standard_output.fd = sink_;
    }
  }
  ~screen_capture() {
    restore();
    if (sink_ >= 0) {
      close(sink_);
    }
  }
  screen_capture(const screen_capture&) = delete;
  screen_capture& operator=(const screen_capture&) = delete;

  // Everything written since the capture began; ends the capture. A capture
  // that could not begin or send gives a text that matches no expected
  // output, so a test never passes on output it did not see.
  [[nodiscard]] std::string text() {
    const bool sent = restore();
    if (sink_ < 0 || !sent) {
      return "(the screen could not be captured)";
    }
    std::string bytes;
    char piece[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t got = pread(sink_, piece, sizeof piece, at);
      if (got <= 0) {
        break;
      }
      bytes.append(piece, static_cast<std::size_t>(got));
      at += got;
    }
    return bytes;
  }

 private:
  // Sends what the capture holds into the memory file and gives the screen
  // back to standard output; true when every byte went out.
  bool restore() {
    if (standard_output.fd != sink_ || sink_ < 0) {
      return sent_;
    }
    sent_ = send_output(standard_output) == 0;
    standard_output.fd = STDOUT_FILENO;
    standard_output.failure = 0;
    return sent_;
  }

  int sink_;
  bool sent_ = false;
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
