// The game's standard input and output: one buffer of the game's own for each,
// over read, write and poll.
//
// Every message, panel and control sequence is copied into the screen buffer
// at the moment its operation runs, and the buffer goes out whole: when it is
// full, before a read that may wait, and at every end of the game. So a
// scripted game writes a full buffer at a time, and at a terminal a whole turn,
// prompt included, reaches the screen in one write: a slow link never shows
// half a screen after the clear.
//
// Commands are read into the input buffer and taken from there, one at a
// time. Neither side ever changes a descriptor's flags: whoever started the
// game shares them, and one left non-blocking is waited on in poll instead.
#ifndef DUEL_CONSOLE_H
#define DUEL_CONSOLE_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "duel.h"

// ---- Assembling a message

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

// ---- The screen: standard output

// As large as a C library's buffer for a file or a pipe, and more than the
// longest turn, so that a turn typed at a terminal goes out in one write.
inline constexpr std::size_t output_buffer_size = 4096;

struct output_buffer {
  int fd;                          // where the bytes go
  int failure;                     // why a write failed, or 0 while every byte went out
  std::size_t used;                // bytes held, from the start of `bytes`
  char bytes[output_buffer_size];  // written by the game, not yet sent
};

// Standard output.
extern output_buffer standard_output;

// Sends every byte `out` holds, from where a short write stopped, after an
// interrupted one, and once poll says there is room after one that would
// block. Any other failure stays in `out.failure`: from then on nothing more
// is sent, and what the buffer held is dropped. Gives `out.failure`, 0 when
// every byte written so far has gone out; the buffer is empty afterwards.
[[nodiscard]] int send_output(output_buffer& out);

// Copies `text` into `out`, sending the buffer each time it is full.
void write_to(output_buffer& out, std::string_view text);

// Hands `text` to the screen.
inline void write_text(std::string_view text) {
  output_buffer& out = standard_output;
  // Strictly more room than needed: a buffer that would be full goes out
  // through write_to.
  if (output_buffer_size - out.used > text.size()) {
    std::memcpy(out.bytes + out.used, text.data(), text.size());
    out.used += text.size();
    return;
  }
  write_to(out, text);
}

// Assembles string literals, string views and 32-bit integers into one message
// and hands it to the screen: in place where the buffer has room for a whole
// piece, so that writing it costs little more than copying its bytes.
template <typename... Parts>
void write_parts(const Parts&... parts) {
  output_buffer& out = standard_output;
  if (output_buffer_size - out.used >= output_piece_size) {
    output_piece piece = {out.bytes + out.used, out.bytes + out.used + output_piece_size};
    (append(piece, parts), ...);
    out.used = static_cast<std::size_t>(piece.next - out.bytes);
    return;
  }
  char bytes[output_piece_size];
  output_piece piece = {bytes, bytes + output_piece_size};
  (append(piece, parts), ...);
  write_to(out, std::string_view(bytes, static_cast<std::size_t>(piece.next - bytes)));
}

// Why the screen has lost bytes, or 0 while every one has gone out.
[[nodiscard]] inline int screen_failure() { return standard_output.failure; }

// ---- Commands: standard input

// One read of a command takes at most 1023 characters, so a line of 1023
// characters or more is played as several commands (at exactly 1023, its line
// end makes an empty one), and memory stays the same whatever the length of a
// line. A command and its terminating zero byte fit in a line buffer.
inline constexpr std::size_t longest_command = 1023;
inline constexpr std::size_t line_buffer_size = longest_command + 1;

// As much as a C library's buffer takes from a file or a pipe in one read.
inline constexpr std::size_t input_buffer_size = 4096;
static_assert(input_buffer_size > longest_command, "a whole command fits in the buffer");

struct input_buffer {
  int fd;                         // where the commands come from
  bool never_waits;               // a regular file, block device or directory
  bool ended;                     // a read has found the end of input
  std::size_t next;               // the first byte not yet taken
  std::size_t end;                // one past the last byte read
  char bytes[input_buffer_size];  // read, and from `next` on not yet taken
};

// An empty input buffer over `fd`, which stays open and as it is.
[[nodiscard]] input_buffer open_input(int fd);

// Whether taking the next command could wait for whoever writes to the input:
// the input is not one whose reads never wait, and the buffer holds no whole
// command (a line end within 1023 characters, 1023 characters, or the last of
// an input that has ended).
[[nodiscard]] bool next_read_may_wait(const input_buffer& in);

// Takes the next command into `line`: up to and including the next line end,
// but at most 1023 characters, the rest of a line being the next command. The
// line end goes; a carriage return or a blank stays part of the command, and a
// zero byte ends it early. A last line without a line end is a command too.
// False once input has ended or cannot be read; `read_error` is then the
// reason of the read (or the wait) that failed, or 0 when input has ended. A
// command that a failed read cut short is not given.
[[nodiscard]] bool read_command(input_buffer& in, char (&line)[line_buffer_size], int& read_error);

#endif  // DUEL_CONSOLE_H
