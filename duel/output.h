// The game's only way to write: every message, panel and control sequence goes
// through these helpers onto the ordinary buffered standard output. A message
// is assembled in a small local buffer and handed over in one call, so its cost
// is little more than copying its bytes.
#ifndef DUEL_OUTPUT_H
#define DUEL_OUTPUT_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// Room for the longest thing the game writes in one piece, the villager panel
// with 49-character names and 11-character numbers.
inline constexpr std::size_t output_piece_size = 512;

struct output_piece {
  char bytes[output_piece_size];  // the text assembled so far
  std::size_t length;             // how many of the bytes are in use
};

// Appends as much of `text` as there is room for; nothing is ever written past
// the buffer.
inline void append(output_piece& piece, std::string_view text) {
  const std::size_t room = output_piece_size - piece.length;
  const std::size_t count = text.size() < room ? text.size() : room;
  std::memcpy(piece.bytes + piece.length, text.data(), count);
  piece.length += count;
}

// Appends a signed decimal integer, with its minus sign when below zero.
inline void append(output_piece& piece, std::int32_t number) {
  char* const end = piece.bytes + output_piece_size;
  const std::to_chars_result result = std::to_chars(piece.bytes + piece.length, end, number);
  if (result.ec == std::errc{}) {
    piece.length = static_cast<std::size_t>(result.ptr - piece.bytes);
  }
}

// Hands `text` to standard output. The game runs on one thread, so the
// stream's lock is not taken.
inline void write_text(std::string_view text) {
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
}

// Assembles texts (string views, C strings, name fields) and 32-bit integers
// into one piece and writes it.
template <typename... Parts>
void write_parts(const Parts&... parts) {
  output_piece piece;
  piece.length = 0;
  (append(piece, parts), ...);
  write_text(std::string_view(piece.bytes, piece.length));
}

#endif  // DUEL_OUTPUT_H
