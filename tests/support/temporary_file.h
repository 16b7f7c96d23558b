// A file of the test's own in /tmp, open for reading and writing and closed on
// exec, removed on every way out of the test.
#ifndef TESTS_SUPPORT_TEMPORARY_FILE_H
#define TESTS_SUPPORT_TEMPORARY_FILE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

class temporary_file {
 public:
  temporary_file() : fd_(mkostemp(path_.data(), O_CLOEXEC)) {}
  ~temporary_file() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.data());
    }
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // The open descriptor, or -1 when the file could not be made.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::string path() const { return path_.data(); }

  // Writes `text` at the current offset; false unless all of it went in.
  [[nodiscard]] bool write_all(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything the file holds now, whatever its offset.
  [[nodiscard]] std::string text() const {
    std::string all;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(all.size()))) > 0) {
      all.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  std::array<char, 32> path_ = {"/tmp/duel-test-XXXXXX"};
  int fd_;
};

#endif  // TESTS_SUPPORT_TEMPORARY_FILE_H
