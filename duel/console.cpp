// The game's own buffers over standard input, output and error.
#include "console.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

output_buffer standard_output = {STDOUT_FILENO, 0, 0, {}};
output_buffer standard_error = {STDERR_FILENO, 0, 0, {}};

namespace {

// Whether a call that failed for `reason` found the descriptor not ready: it
// was left non-blocking by whoever shares it. The two names are one code on
// Linux and two on some other systems.
[[nodiscard]] bool not_ready(int reason) { return reason == EAGAIN || reason == EWOULDBLOCK; }

// Sleeps until `fd` is ready for `events`, or has an error or hang-up that the
// next read or write then reports. Gives the reason it could not wait, or 0.
[[nodiscard]] int wait_until_ready(int fd, short events) {
  pollfd ready = {fd, events, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Whether no read of `fd` can ever wait: a regular file or a block device
// always has its next bytes, or its end, at hand, and a directory refuses
// every read at once. Anything else (a pipe, a terminal, a socket) may make a
// read wait for whoever writes to it.
[[nodiscard]] bool reads_never_wait(int fd) {
  struct stat input {};
  if (fstat(fd, &input) != 0) {
    return false;
  }
  return S_ISREG(input.st_mode) || S_ISBLK(input.st_mode) || S_ISDIR(input.st_mode);
}

// How many bytes of the buffer the next command takes, line end included, or
// 0 while the buffer holds no whole command and a read must come first.
[[nodiscard]] std::size_t whole_command(const input_buffer& in) {
  const std::size_t held = in.end - in.next;
  const std::size_t looked_at = held < longest_command ? held : longest_command;
  const char* const start = in.bytes + in.next;
  const void* const line_end = std::memchr(start, '\n', looked_at);
  if (line_end != nullptr) {
    return static_cast<std::size_t>(static_cast<const char*>(line_end) - start) + 1;
  }
  if (held >= longest_command || in.ended) {
    return looked_at;
  }
  return 0;
}

// Reads more of the input after what the buffer holds, which is less than a
// whole command: waits in poll while an input left non-blocking has nothing
// yet, and takes an interrupted read again. False when the read or the wait
// failed, with its reason in `read_error`; the end of input is no failure.
[[nodiscard]] bool read_more(input_buffer& in, int& read_error) {
  const std::size_t held = in.end - in.next;
  std::memmove(in.bytes, in.bytes + in.next, held);
  in.next = 0;
  in.end = held;
  for (;;) {
    const ssize_t got = read(in.fd, in.bytes + in.end, input_buffer_size - in.end);
    if (got > 0) {
      in.end += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      in.ended = true;
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    read_error = not_ready(errno) ? wait_until_ready(in.fd, POLLIN) : errno;
    if (read_error != 0) {
      return false;
    }
  }
}

}  // namespace

output_piece append_cut(output_piece piece, std::string_view text) {
  const auto room = static_cast<std::size_t>(piece.end - piece.next);
  const std::size_t count = text.size() < room ? text.size() : room;
  std::memcpy(piece.next, text.data(), count);
  return {piece.next + count, piece.end};
}

int send_output(output_buffer& out) {
  std::size_t sent = 0;
  while (out.failure == 0 && sent < out.used) {
    const ssize_t taken = write(out.fd, out.bytes + sent, out.used - sent);
    if (taken > 0) {
      sent += static_cast<std::size_t>(taken);
    } else if (taken == 0) {
      out.failure = EIO;  // a device that takes nothing would never take the rest
    } else if (errno != EINTR) {
      out.failure = not_ready(errno) ? wait_until_ready(out.fd, POLLOUT) : errno;
    }
  }
  out.used = 0;
  return out.failure;
}

void write_to(output_buffer& out, std::string_view text) {
  for (;;) {
    const std::size_t room = output_buffer_size - out.used;
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(out.bytes + out.used, text.data(), count);
    out.used += count;
    text.remove_prefix(count);
    if (out.used < output_buffer_size) {
      return;
    }
    static_cast<void>(send_output(out));
  }
}

input_buffer open_input(int fd) { return {fd, reads_never_wait(fd), false, 0, 0, {}}; }

bool next_read_may_wait(const input_buffer& in) {
  return !in.never_waits && whole_command(in) == 0;
}

bool read_command(input_buffer& in, char (&line)[line_buffer_size], int& read_error) {
  read_error = 0;
  std::size_t taken = whole_command(in);
  while (taken == 0 && !in.ended) {
    if (!read_more(in, read_error)) {
      return false;  // a move the player never finished is not played
    }
    taken = whole_command(in);
  }
  if (taken == 0) {
    return false;  // input has ended
  }
  std::memcpy(line, in.bytes + in.next, taken);
  in.next += taken;
  // A command holds no line end but its last byte, if any (whole_command stops
  // at the first), and only the line end goes; a zero byte before it ends the
  // command there for whoever reads it, so no search is needed.
  const bool has_line_end = line[taken - 1] == '\n';
  line[has_line_end ? taken - 1 : taken] = '\0';
  return true;
}
