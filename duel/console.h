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
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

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

// Called only where a message part would be made from an array with a zero
// byte before its end. No constant calls it, so no such part compiles; it is
// defined nowhere, so a build in which the part's constructor were no longer
// consteval would not link either.
void an_array_with_a_zero_byte_before_its_end_is_no_literal();

// One part of a message: a string literal, a text, or a signed decimal
// integer. A part is made where the message is written, where a literal is
// still a constant: that, and not its length, tells it from a name field.
struct message_part {
  // A string literal, whose length the compiler knows: an array whose bytes
  // the compiler knows, with no zero byte before its end. A record's name
  // field is neither: its name ends at the terminator copy_name wrote, and
  // the bytes after it are whatever the allocation held, so it goes through
  // name_text.
  template <std::size_t N>
  // cppcheck-suppress noExplicitConstructor
  consteval message_part(const char (&literal)[N]) : text(literal), longest(N - 1) {
    if (text.size() != N - 1) {
      an_array_with_a_zero_byte_before_its_end_is_no_literal();
    }
  }
  // A text the game knows only as it runs, such as a label.
  // cppcheck-suppress noExplicitConstructor
  message_part(std::string_view shown) : text(shown), longest(shown.size()) {}
  // A text that shows at most `most` bytes, whatever it holds this time.
  message_part(std::string_view shown, std::size_t most) : text(shown), longest(most) {}
  // A label, as a pointer to its first character. An array, a literal or a
  // name field, goes to the literal's constructor, never through a pointer.
  template <std::same_as<const char*> Label>
  // cppcheck-suppress noExplicitConstructor
  message_part(Label label) : message_part(std::string_view(label)) {}
  // A signed decimal integer, with its minus sign when below zero.
  // cppcheck-suppress noExplicitConstructor
  message_part(std::int32_t value) : number(value), is_number(true), longest(longest_number) {}

  std::string_view text;    // the bytes, unless this is a number
  std::int32_t number = 0;  // the integer, when this is a number
  bool is_number = false;   // whether this part is the integer, not a text
  std::size_t longest;      // the most bytes this part shows, whatever the values
};

// Appends as much of `part` as there is room for; nothing is ever written past
// the end. A number is whole or not there at all: half a number would be a lie.
// Always inlined, so that where a message is written each part's kind and a
// literal's length are known, and its copy costs what copying its bytes does.
[[gnu::always_inline]] inline void append(output_piece& piece, const message_part& part) {
  if (part.is_number) {
    const std::to_chars_result result = std::to_chars(piece.next, piece.end, part.number);
    if (result.ec == std::errc{}) {
      piece.next = result.ptr;
    }
    return;
  }
  // The part that fits, as almost every one does, is one copy of its length.
  const auto room = static_cast<std::size_t>(piece.end - piece.next);
  const std::size_t count = part.text.size();
  if (count <= room) {
    std::memcpy(piece.next, part.text.data(), count);
    piece.next += count;
    return;
  }
  std::memcpy(piece.next, part.text.data(), room);
  piece.next += room;
}

// The name held in a record's name field, which always ends within the field;
// as a part of a message it counts at its longest, 49 characters.
[[nodiscard]] inline message_part name_text(const char (&field)[name_field_size]) {
  return {std::string_view(field, strnlen(field, name_field_size)), name_field_size - 1};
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

// write_parts takes each part as a message_part, made where it is called. A
// function template would take a literal as an array, no longer a constant,
// and of the same type as the name field of a const record. So write_parts
// is an object with a call for each number of parts, up to
// most_message_parts, each call taking message parts alone.
inline constexpr std::size_t most_message_parts = 32;

template <std::size_t>
using message_part_at = const message_part&;

template <typename Positions>
struct parts_writer;

template <std::size_t... Position>
struct parts_writer<std::index_sequence<Position...>> {
  // Assembles the parts into one message and hands it to the screen: in place
  // where the buffer has room for a whole piece, so that writing it costs
  // little more than copying its bytes. A message at its longest must fit in
  // a piece, or it would be cut: the debug builds stop on one that may not.
  void operator()(message_part_at<Position>... parts) const {
    assert((parts.longest + ... + std::size_t{0}) <= output_piece_size &&
           "a message at its longest fits in one piece");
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
};

template <typename Counts>
struct parts_writers;

template <std::size_t... Count>
struct parts_writers<std::index_sequence<Count...>>
    : parts_writer<std::make_index_sequence<Count>>... {
  using parts_writer<std::make_index_sequence<Count>>::operator()...;
};

// Assembles string literals, texts and 32-bit integers, up to
// most_message_parts of them, into one message and hands it to the screen.
inline constexpr parts_writers<std::make_index_sequence<most_message_parts + 1>> write_parts{};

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
