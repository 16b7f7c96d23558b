// A file of the test's own, open for reading and writing and closed on exec,
// removed on every way out of the test. It is made in $TMPDIR, or in /tmp when
// that is unset, as $TMPDIR/duel-test-<pid>-XXXXXX, <pid> the test's. A test
// killed before it could remove its files leaves them there; the next test to
// make one removes those whose test has gone.
#ifndef TESTS_SUPPORT_TEMPORARY_FILE_H
#define TESTS_SUPPORT_TEMPORARY_FILE_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

class temporary_file {
 public:
  temporary_file() {
    static const bool cleaned = remove_files_of_gone_tests();
    static_cast<void>(cleaned);
    path_ = directory() + "/" + std::string(prefix) + std::to_string(getpid()) + "-XXXXXX";
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
  }
  ~temporary_file() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
    }
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // The open descriptor, or -1 when the file could not be made.
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::string path() const { return path_; }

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

  static constexpr std::string_view prefix = "duel-test-";

  // Where the files go: $TMPDIR, or /tmp.
  [[nodiscard]] static std::string directory() {
    const char* const given = getenv("TMPDIR");
    return given != nullptr && *given != '\0' ? given : "/tmp";
  }

  // Removes the files left in the directory by tests that have gone: those
  // whose <pid> is no process now. The first file a test makes does this.
  static bool remove_files_of_gone_tests() {
    const std::string where = directory();
    DIR* const listing = opendir(where.c_str());
    if (listing == nullptr) {
      return false;
    }
    while (const dirent* entry = readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name.substr(0, prefix.size()) != prefix) {
        continue;
      }
      const std::string_view rest = name.substr(prefix.size());
      pid_t pid = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
      if (error == std::errc() && end != rest.data() + rest.size() && *end == '-' && pid > 0 &&
          kill(pid, 0) != 0 && errno == ESRCH) {
        unlink((where + "/" + std::string(name)).c_str());
      }
    }
    closedir(listing);
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

#endif  // TESTS_SUPPORT_TEMPORARY_FILE_H
