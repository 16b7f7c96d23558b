// The game's standard input and output: one buffer of the game's own for each,
// over read, write and poll.
//
// Every message, panel and control sequence is copied into the screen buffer
// at the moment its operation runs, and the buffer goes out whole: when it is
// full, before a read that may wait, and at every end of the game. So a
// scripted game writes a full buffer at a time, and at a terminal a whole turn,
// prompt included, goes to the terminal in one write call.
//
// Commands are read into the input buffer and taken from there, one at a
// time. Neither side ever changes a descriptor's flags: whoever started the
// game shares them, and one left non-blocking is waited on in poll instead.
#ifndef DUEL_CONSOLE_H
#define DUEL_CONSOLE_H

#include <cassert>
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

// The most characters a 32-bit integer takes: "-2147483648".
inline constexpr std::size_t longest_number = 11;

// A message being assembled: the bytes from `next` to `end` are free.
struct output_piece {
  char* next;  // where the next byte goes
  char* end;   // one past the last byte there is room for
};

// A message is made of texts and signed 32-bit integers, nothing else.
//
// A char array is text up to its first zero byte, and at most its size less
// one: a string literal shows whole, and a record's name field shows its name
// alone, whatever the bytes after the name's terminator hold. Where the array
// is a literal, its length folds to a constant.
template <std::size_t N>
[[nodiscard]] constexpr std::string_view message_text(const char (&text)[N]) {
  const std::string_view whole(text, N - 1);
  return whole.substr(0, whole.find('\0'));
}
// A text the game knows only as it runs, such as a label.
[[nodiscard]] constexpr std::string_view message_text(std::string_view text) { return text; }
// An integer, shown in decimal with its minus sign when below zero.
[[nodiscard]] constexpr std::int32_t message_text(std::int32_t number) { return number; }
// Anything else is refused where the message is written (see write_parts).
template <typename Other>
void message_text(const Other& /*part*/) = delete;

// The most bytes a part shows, whatever it holds this time.
template <std::size_t N>
[[nodiscard]] constexpr std::size_t longest_part(const char (&/*text*/)[N]) {
  return N - 1;
}
[[nodiscard]] constexpr std::size_t longest_part(std::string_view text) { return text.size(); }
[[nodiscard]] constexpr std::size_t longest_part(std::int32_t /*number*/) { return longest_number; }

// What write_parts takes: a char array, a std::string_view or a std::int32_t.
// A char or a bool would show as a number nobody meant, another integer type
// may not fit, and a const char* has no length yet.
template <typename Part>
concept message_part = requires(const Part& part) {
  message_text(part);
};

// `piece` after as much of `text` as there is room for; nothing is ever written
// past its end. Only ever reached by a message longer at its longest than a
// piece, which the builds with assertions refuse (write_parts). The piece is
// taken and given back by value, so that it can stay in registers where it
// is assembled.
[[nodiscard, gnu::cold]] output_piece append_cut(output_piece piece, std::string_view text);

// Appends `text`, or as much of it as there is room for.
[[gnu::always_inline]] inline void append(output_piece& piece, std::string_view text) {
  // A text that fits, as every one in a message that fits at its longest does,
  // is one copy of its length, which the compiler knows where the text is a
  // literal: a few moves, no call. The cut copy stays apart, out of line: left
  // here, a compiler merges the two into one copy of the smaller length, a
  // call of memcpy each time, and a turn costs some 400 instructions more.
  if (text.size() <= static_cast<std::size_t>(piece.end - piece.next)) {
    std::memcpy(piece.next, text.data(), text.size());
    piece.next += text.size();
    return;
  }
  piece = append_cut(piece, text);
}

// Appends `number` if it fits whole: half a number would be a lie.
[[gnu::always_inline]] inline void append(output_piece& piece, std::int32_t number) {
  const std::to_chars_result result = std::to_chars(piece.next, piece.end, number);
  if (result.ec == std::errc{}) {
    piece.next = result.ptr;
  }
}

// ---- The screen, standard output, and standard error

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

// Standard error, for the lines that say why the game failed: sent as the
// screen is, so that a standard error left non-blocking with no room yet, as
// a stopped terminal shared with the screen, still gets every line.
extern output_buffer standard_error;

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

// Assembles the parts into one message and hands it to the screen: in place
// where the buffer has room for a whole piece, so that writing it costs little
// more than copying its bytes. A message at its longest must fit in a piece,
// or it would be cut: the builds with assertions stop on one that may not.
//
// Always inlined, with append, into the function that writes the message: only
// there are a literal's length and each part's kind constants, so that each
// copy is a few moves and not a call of memcpy. Both compilers need telling.
template <typename... Parts>
[[gnu::always_inline]] inline void write_parts(const Parts&... parts) {
  static_assert((message_part<Parts> && ...),
                "a message part is a char array, a std::string_view or a std::int32_t: write a "
                "char or a bool as a text (\"x\"), another integer as std::int32_t{...}, and a "
                "const char* label as std::string_view(label)");
  assert((longest_part(parts) + ... + std::size_t{0}) <= output_piece_size &&
         "a message at its longest fits in one piece");
  output_buffer& out = standard_output;
  if (output_buffer_size - out.used >= output_piece_size) {
    output_piece piece = {out.bytes + out.used, out.bytes + out.used + output_piece_size};
    (append(piece, message_text(parts)), ...);
    out.used = static_cast<std::size_t>(piece.next - out.bytes);
    return;
  }
  char bytes[output_piece_size];
  output_piece piece = {bytes, bytes + output_piece_size};
  (append(piece, message_text(parts)), ...);
  write_to(out, std::string_view(bytes, static_cast<std::size_t>(piece.next - bytes)));
}

// Why the screen has lost bytes, or 0 while every one has gone out.
[[nodiscard]] inline int screen_failure() { return standard_output.failure; }

// ---- Commands: standard input

// A command takes at most 1023 characters of its line, so a line of 1023
// characters or more is played as several commands (at exactly 1023, its line
// end makes an empty one), and memory stays the same whatever the length of a
// line. A command and its terminating zero byte fit in a line buffer.
inline constexpr std::size_t longest_command = 1023;
inline constexpr std::size_t line_buffer_size = longest_command + 1;

// As much as a C library's buffer takes from a file or a pipe in one read: one
// read of the input takes up to this much, however many commands it holds.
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
