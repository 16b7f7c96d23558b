// Whether a tracer (strace, gdb) holds this process, as the kernel shows in
// /proc/self/status. LeakSanitizer stops every thread of a process through
// ptrace to look for leaks, which a traced process cannot allow: it then fails
// the whole run with "LeakSanitizer does not work under ptrace". A test run
// under a tracer leaves the leak check out for that reason alone.
#ifndef TESTS_SUPPORT_BEING_TRACED_H
#define TESTS_SUPPORT_BEING_TRACED_H

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string_view>

// True when a tracer holds this process; false when none does, or when the
// kernel does not say. Takes no memory from the heap, so that it can be asked
// from inside the sanitizer's exit-time leak check.
[[nodiscard]] inline bool being_traced() {
  const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) {
    return false;
  }
  std::array<char, 4096> text{};
  std::size_t length = 0;
  ssize_t got = 0;
  while (length < text.size() &&
         (got = read(status, text.data() + length, text.size() - length)) > 0) {
    length += static_cast<std::size_t>(got);
  }
  close(status);
  constexpr std::string_view label = "\nTracerPid:";
  const std::string_view shown(text.data(), length);
  const std::size_t at = shown.find(label);
  if (at == std::string_view::npos) {
    return false;
  }
  // The tracer's pid, 0 for none, after blanks.
  const std::string_view rest = shown.substr(at + label.size());
  const std::size_t digit = rest.find_first_not_of(" \t");
  return digit != std::string_view::npos && rest[digit] >= '1' && rest[digit] <= '9';
}

#endif  // TESTS_SUPPORT_BEING_TRACED_H
