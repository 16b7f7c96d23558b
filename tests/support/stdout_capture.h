// What a call writes to standard output through stdio, for the animals' unit
// tests: the lines the animals write as they are released. (The duel writes
// its screen through its own buffer: its tests read it with screen_capture.h.)
#ifndef TESTS_SUPPORT_STDOUT_CAPTURE_H
#define TESTS_SUPPORT_STDOUT_CAPTURE_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// While alive, standard output is a memory stream, so the bytes handed to
// `stdout` can be compared with what should appear. The real stream is put
// back on every path.
class stdout_capture {
 public:
  stdout_capture() : saved_(stdout) {
    std::fflush(stdout);
    stream_ = open_memstream(&bytes_, &size_);
    if (stream_ != nullptr) {
      stdout = stream_;
    }
  }
  ~stdout_capture() {
    restore();
    std::free(bytes_);
  }
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

  // Everything written since the capture began; ends the capture. A capture
  // that could not begin gives a text that matches no expected output, so a
  // test never passes on output it did not see.
  [[nodiscard]] std::string text() {
    restore();
    if (bytes_ == nullptr) {
      return "(standard output could not be captured)";
    }
    return {bytes_, size_};
  }

 private:
  void restore() {
    if (stream_ != nullptr) {
      stdout = saved_;
      std::fclose(stream_);  // makes `bytes_` and `size_` final
      stream_ = nullptr;
    }
  }

  std::FILE* saved_;
  std::FILE* stream_ = nullptr;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// What `call` writes to standard output. Assertions belong outside the call:
// while it runs, gtest's own messages would land in the capture.
template <typename Call>
[[nodiscard]] std::string output_of(Call call) {
  stdout_capture capture;
  call();
  return capture.text();
}

#endif  // TESTS_SUPPORT_STDOUT_CAPTURE_H
