// The output helpers' guard: a message never runs past the piece it is
// assembled in, whatever its length.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "output.h"

namespace {

constexpr char untouched = '#';

// A piece with `room` free bytes at the start of a larger, marked buffer, so
// that any byte written past the piece's end shows.
class marked_piece {
 public:
  explicit marked_piece(std::size_t room) : piece_{bytes_.data(), bytes_.data() + room} {
    bytes_.fill(untouched);
  }
  output_piece& piece() { return piece_; }
  // What the piece holds so far.
  [[nodiscard]] std::string kept() const {
    return {bytes_.data(), static_cast<std::size_t>(piece_.next - bytes_.data())};
  }
  // True when every byte after the piece's end is still unmarked.
  [[nodiscard]] bool nothing_past_the_end() const {
    for (const char* at = piece_.end; at != bytes_.data() + bytes_.size(); ++at) {
      if (*at != untouched) {
        return false;
      }
    }
    return true;
  }

 private:
  std::array<char, 32> bytes_{};
  output_piece piece_;
};

TEST(output_append, ALiteralLongerThanThePieceKeepsWhatFits) {
  marked_piece small(5);
  append(small.piece(), "You reload your gun");
  EXPECT_EQ(small.kept(), "You r");
  EXPECT_TRUE(small.nothing_past_the_end());

  // Once the piece is full, nothing more goes in.
  append(small.piece(), "a");
  EXPECT_EQ(small.kept(), "You r");
  EXPECT_TRUE(small.nothing_past_the_end());
}

TEST(output_append, ALiteralThatFitsExactlyFillsThePiece) {
  marked_piece exact(5);
  append(exact.piece(), "BAM! ");
  append(exact.piece(), "lost");
  EXPECT_EQ(exact.kept(), "BAM! ");
  EXPECT_TRUE(exact.nothing_past_the_end());
}

TEST(output_append, TextAndNumbersNeverRunPastTheEnd) {
  marked_piece text(3);
  append(text.piece(), std::string_view("Cyberdemon"));
  EXPECT_EQ(text.kept(), "Cyb");
  EXPECT_TRUE(text.nothing_past_the_end());

  // A number is whole or not there at all: half a number would be a lie.
  marked_piece number(4);
  append(number.piece(), std::int32_t{-10});
  append(number.piece(), std::int32_t{-2147483647});
  EXPECT_EQ(number.kept(), "-10");
  EXPECT_TRUE(number.nothing_past_the_end());
}

}  // namespace
