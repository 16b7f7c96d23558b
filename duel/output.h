// The game's only way to write to standard output: every message, panel and
// control sequence goes through these helpers onto its ordinary buffer, at the
// moment its operation runs. A message is assembled from its parts straight
// into the stream's buffer where there is room, so writing it costs little more
// than copying its bytes. Every look inside a stdio stream's buffer is here,
// the one at standard input's included, and so is every stdio call that only
// the GNU C library has.
//
// Built with DUEL_PORTABLE_STDIO defined (the CMake option of that name), or
// for a C library other than glibc, the game looks inside no stream: it
// writes through fwrite and reads through fgets, and the bytes are the same.
#ifndef DUEL_OUTPUT_H
#define DUEL_OUTPUT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "duel.h"

#if defined(__GLIBC__) && !defined(DUEL_PORTABLE_STDIO)
#define DUEL_LOOKS_INSIDE_STDIO 1
#else
#define DUEL_LOOKS_INSIDE_STDIO 0
#endif

// Room for the longest thing the game writes in one piece: the villager panel
// with 49-character names and 11-character numbers.
inline constexpr std::size_t output_piece_size = 512;

// A message being assembled: the bytes from `next` to `end` are free.
struct output_piece {
  char* next;  // where the next byte goes
  char* end;   // one past the last byte there is room for
};

// Appends as much of `text` as there is room for; nothing is ever written past
// the end.
inline void append(output_piece& piece, std::string_view text) {
  const auto room = static_cast<std::size_t>(piece.end - piece.next);
  const std::size_t count = text.size() < room ? text.size() : room;
  std::memcpy(piece.next, text.data(), count);
  piece.next += count;
}

// Appends a string literal, whose length the compiler knows. A name field is
// an array too, but its name ends at the terminator copy_name wrote, and the
// bytes after it are whatever the allocation held: it goes through name_text.
template <std::size_t N>
inline void append(output_piece& piece, const char (&literal)[N]) {
  static_assert(N != name_field_size, "a name field goes through name_text");
  constexpr std::size_t count = N - 1;
  if (static_cast<std::size_t>(piece.end - piece.next) < count) {
    append(piece, std::string_view(literal, count));
    return;
  }
  std::memcpy(piece.next, literal, count);
  piece.next += count;
}

// Appends a signed decimal integer, with its minus sign when below zero.
inline void append(output_piece& piece, std::int32_t number) {
  const std::to_chars_result result = std::to_chars(piece.next, piece.end, number);
  if (result.ec == std::errc{}) {
    piece.next = result.ptr;
  }
}

// The name held in a record's name field; it always ends within the field.
[[nodiscard]] inline std::string_view name_text(const char (&field)[name_field_size]) {
  return {field, strnlen(field, name_field_size)};
}

#if DUEL_LOOKS_INSIDE_STDIO
// Free bytes in the stream's buffer that may be filled directly, as putc
// does. A line-buffered terminal's buffer never shows any (its write end
// stays at or behind the write position), so there every text goes through
// stdio and its line-end flushing.
[[nodiscard]] inline std::size_t buffer_room(const FILE* out) {
  const std::ptrdiff_t room = out->_IO_write_end - out->_IO_write_ptr;
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

// Whether the stream's buffer already holds a whole command: a line end, or
// the `longest` characters one read takes. The read then takes it from there
// without asking the descriptor, and cannot wait.
[[nodiscard]] inline bool holds_whole_line(const FILE* in, std::size_t longest) {
  const std::ptrdiff_t held = in->_IO_read_end - in->_IO_read_ptr;
  if (held <= 0) {
    return false;
  }
  const auto count = static_cast<std::size_t>(held);
  return count >= longest || std::memchr(in->_IO_read_ptr, '\n', count) != nullptr;
}
#else
// Nothing is known of the buffer, so it never counts as holding a command:
// the screen is handed over before every read that could wait.
[[nodiscard]] inline bool holds_whole_line(const FILE* /*in*/, std::size_t /*longest*/) {
  return false;
}
#endif

// Whether `stream` has had a read or write fail. The game runs on one thread,
// so where the C library offers it, this and the reads and writes below take
// no stream's lock.
[[nodiscard]] inline bool stream_failed(FILE* stream) {
#if DUEL_LOOKS_INSIDE_STDIO
  return ferror_unlocked(stream) != 0;
#else
  return std::ferror(stream) != 0;
#endif
}

// fgets: at most `size` - 1 characters, up to and including a line end.
[[nodiscard]] inline char* read_line(char* line, int size, FILE* in) {
#if DUEL_LOOKS_INSIDE_STDIO
  return fgets_unlocked(line, size, in);
#else
  return std::fgets(line, size, in);
#endif
}

// Hands `text` to standard output.
inline void write_text(std::string_view text) {
  FILE* const out = stdout;
#if DUEL_LOOKS_INSIDE_STDIO
  if (buffer_room(out) >= text.size()) {
    std::memcpy(out->_IO_write_ptr, text.data(), text.size());
    out->_IO_write_ptr += text.size();
    return;
  }
  fwrite_unlocked(text.data(), 1, text.size(), out);
#else
  std::fwrite(text.data(), 1, text.size(), out);
#endif
}

// Assembles string literals, string views and 32-bit integers into one message
// and hands it to standard output.
template <typename... Parts>
void write_parts(const Parts&... parts) {
#if DUEL_LOOKS_INSIDE_STDIO
  FILE* const out = stdout;
  if (buffer_room(out) >= output_piece_size) {
    output_piece piece = {out->_IO_write_ptr, out->_IO_write_ptr + output_piece_size};
    (append(piece, parts), ...);
    out->_IO_write_ptr = piece.next;
    return;
  }
#endif
  char bytes[output_piece_size];
  output_piece piece = {bytes, bytes + output_piece_size};
  (append(piece, parts), ...);
  write_text(std::string_view(bytes, static_cast<std::size_t>(piece.next - bytes)));
}

#endif  // DUEL_OUTPUT_H
