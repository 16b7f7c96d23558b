/*
 * Turns the text of small /proc files, and the answers of a few descriptor calls, into numbers,
 * letters and phrases. The readers of a process get their text from read_start, and its counts
 * then go through io_counts_in and count_in. The state letter from state_of also decides has_ended
 * and the words of doing_of. Nothing is kept between calls, so two of them on one process may
 * describe different moments.
 */
#include "process_view.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>

file_start read_start(const std::string& path, std::size_t most) {
  file_start start;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    start.failed_call = "open";
    start.error = errno;
    return start;
  }
  std::array<char, 4096> bytes{};
  most = std::min(most, bytes.size());
  std::size_t size = 0;
  ssize_t n = 0;
  // One read may bring less than was asked for, so reading goes on until `most` bytes are in or a
  // read brings 0, the end of the file.
  while (size < most && (n = read(file, bytes.data() + size, most - size)) != 0) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      start.failed_call = "read";
      // errno is saved before close, which may change it. Bytes read before the failure are
      // dropped, so `text` stays empty.
      start.error = errno;
      close(file);
      return start;
    }
    size += static_cast<std::size_t>(n);
  }
  close(file);
  start.text.assign(bytes.data(), size);
  return start;
}

std::string proc_path(pid_t pid, const char* name) {
  std::string path = "/proc/";
  path += std::to_string(pid);
  path += '/';
  path += name;
  return path;
}

std::optional<std::int64_t> count_in(std::string_view text, std::string_view name) {
  for (std::size_t line = 0; line < text.size();) {
    // When no line end follows, find gives npos, and the minimum makes the last line stop at the
    // end of the text.
    const std::size_t line_end = std::min(text.find('\n', line), text.size());
    const std::string_view shown = text.substr(line, line_end - line);
    // The length test keeps shown[name.size()] within the line, and the colon rejects a longer
    // name that merely starts with this one.
    if (shown.size() > name.size() && shown.substr(0, name.size()) == name &&
        shown[name.size()] == ':') {
      // from_chars accepts no leading blanks, so they are skipped first: in "syscr: 12" the colon
      // is at 5, the search starts at 6, and the digits at 7 give 12.
      const std::size_t digits = shown.find_first_not_of(" \t", name.size() + 1);
      std::int64_t count = 0;
      if (digits != std::string_view::npos &&
          std::from_chars(shown.data() + digits, shown.data() + shown.size(), count).ec ==
              std::errc()) {
        return count;
      }
      return std::nullopt;
    }
    line = line_end + 1;
  }
  return std::nullopt;
}

std::optional<io_counts> io_counts_in(std::string_view text) {
  const std::optional<std::int64_t> bytes = count_in(text, "rchar");
  const std::optional<std::int64_t> reads = count_in(text, "syscr");
  const std::optional<std::int64_t> writes = count_in(text, "syscw");
  const std::optional<std::int64_t> written = count_in(text, "wchar");
  if (!bytes || !reads || !writes || !written || *bytes < 0 || *reads < 0 || *writes < 0 ||
      *written < 0) {
    return std::nullopt;
  }
  // The order must follow the fields of io_counts: all four have one type, so a swap would still
  // compile.
  return io_counts{*bytes, *reads, *writes, *written};
}

std::optional<io_counts> io_of(pid_t pid) {
  const file_start io = read_start(proc_path(pid, "io"), 4096);
  if (io.failed_call != nullptr) {
    return std::nullopt;
  }
  return io_counts_in(io.text);
}

bool met_an_output_with_no_room(pid_t pid) {
  const std::optional<io_counts> counts = io_of(pid);
  return counts && counts->write_calls > 0 && counts->write_bytes == 0;
}

std::string writes_of(pid_t pid) {
  const std::optional<io_counts> counts = io_of(pid);
  return counts ? std::to_string(counts->write_calls) + " write calls made, of " +
                      std::to_string(counts->write_bytes) + " bytes"
                : "its write calls no longer shown";
}

char state_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  // The state follows the program's name, which is in parentheses and may
  // hold any character.
  const std::size_t close = stat.text.rfind(')');
  // The last parenthesis is the one that closes the name: in "7 (a) b) S 1" it is at 7, and the
  // state, past one blank, at 9.
  if (stat.failed_call != nullptr || close == std::string::npos || close + 2 >= stat.text.size()) {
    return 0;
  }
  return stat.text[close + 2];
}

std::optional<std::int64_t> cpu_ticks_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  // After the name in parentheses: the state, then fields 4 to 13, then utime
  // and stime, fields 14 and 15.
  const std::size_t close = stat.text.rfind(')');
  if (stat.failed_call != nullptr || close == std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(stat.text).substr(close + 1);
  std::int64_t ticks = 0;
  // Counting starts at 3, the state's own field number. Each turn drops one word, so with 20 in
  // field 14 and 5 in field 15 the result is 25.
  for (int field = 3; field <= 15; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      std::int64_t value = 0;
      if (std::from_chars(rest.data(), rest.data() + end, value).ec != std::errc()) {
        return std::nullopt;
      }
      ticks += value;
    }
    rest.remove_prefix(end);
  }
  return ticks;
}

bool has_ended(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 || state == 'Z';
}

std::string wait_channel_of(pid_t pid) {
  // wchan is "0" when the process is not asleep, or the kernel does not say.
  const file_start wchan = read_start(proc_path(pid, "wchan"), 128);
  if (wchan.failed_call != nullptr || wchan.text == "0") {
    return "";
  }
  return wchan.text;
}

std::string doing_of(pid_t pid) {
  std::string said;
  switch (const char state = state_of(pid)) {
    case 0:
    case 'Z':
      return "";
    case 'S':
      said = "asleep";
      break;
    case 'D':
      said = "in an uninterruptible wait";
      break;
    case 'R':
      said = "running";
      break;
    case 'T':
      said = "stopped by a signal";
      break;
    case 't':
      said = "held by its tracer";
      break;
    default:
      said = std::string("in state ") + state;
      break;
  }
  // This is a second look, so the process may have moved on since its state was read.
  if (const std::string wchan = wait_channel_of(pid); !wchan.empty()) {
    said += ", the kernel waiting in " + wchan;
  }
  return said;
}

int unread(int fd) {
  int count = -1;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

int pipe_capacity(int fd) { return fcntl(fd, F_GETPIPE_SZ); }

bool make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags, so those already set are passed back with the new one.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::optional<std::string> fill_pipe(int fd) {
  const int capacity = pipe_capacity(fd);
  if (capacity <= 0) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(capacity);
  std::string filler(size, '\n');
  for (std::size_t at = 0; at < size; ++at) {
    // Every 64th byte stays a line end (63, 127 and so on). As 64 is no multiple of 26,
    // neighbouring lines start with different letters: 'a' at 0, 'm' at 64.
    if (at % 64 != 63) {
      filler[at] = static_cast<char>('a' + at % 26);
    }
  }
  std::size_t taken = 0;
  while (taken < size) {
    const ssize_t got = write(fd, filler.data() + taken, size - taken);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // On a non-blocking pipe that already held something, room runs out before `size` bytes are in
    // and write fails, which ends here; what was written until then stays in the pipe.
    if (got <= 0) {
      return std::nullopt;
    }
    taken += static_cast<std::size_t>(got);
  }
  return filler;
}
