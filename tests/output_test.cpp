// The output helpers' guard: a message never runs past the piece it is
// assembled in, whatever its length. And the look into standard input's
// buffer that decides whether a read could wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// A stream reading from a pipe that holds `held` after one character more:
// once that character has been taken, the stream's buffer holds exactly
// `held`, as standard input's does between two reads of the game.
class stream_holding {
 public:
  explicit stream_holding(std::string_view held, bool take_first = true) {
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
      return;
    }
    // Appended rather than joined with operator+, of which g++ 12 at -O2 -m32
    // gives a false -Wrestrict warning.
    std::string sent(1, '#');
    sent += held;
    const bool all_sent =
        write(ends[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
    close(ends[1]);
    stream_ = fdopen(ends[0], "r");
    if (stream_ == nullptr) {
      close(ends[0]);
      return;
    }
    if (!all_sent || (take_first && std::fgetc(stream_) != '#')) {
      std::fclose(stream_);
      stream_ = nullptr;
    }
  }
  ~stream_holding() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
  }
  stream_holding(const stream_holding&) = delete;
  stream_holding& operator=(const stream_holding&) = delete;

  [[nodiscard]] FILE* stream() const { return stream_; }

 private:
  FILE* stream_ = nullptr;
};

// The most characters one read of the game takes.
constexpr std::size_t one_read = 1023;

struct held_case {
  std::string_view what;
  std::string held;
  bool whole;  // a read would take a whole command from the buffer alone
};

TEST(holds_whole_line, OnlyALineEndOrAFullReadIsAWholeCommand) {
  const held_case cases[] = {
      {"an empty buffer", "", false},
      {"part of a line", "s", false},
      {"one character short of a full read", std::string(one_read - 1, 'x'), false},
      {"a full read without a line end", std::string(one_read, 'x'), true},
      {"a line end alone", "\n", true},
      {"a line end after a command", "s-\n", true},
      {"a line end before part of the next", "s-\ns", true},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const stream_holding input(c.held);
    ASSERT_NE(input.stream(), nullptr);
    // The game built to look inside no stream never counts on its buffer.
    EXPECT_EQ(holds_whole_line(input.stream(), one_read), DUEL_LOOKS_INSIDE_STDIO && c.whole);
  }
}

TEST(holds_whole_line, AStreamNotYetReadHoldsNothing) {
  // The pipe has a whole line, but the stream has not read it: the read would
  // ask the pipe, which may make it wait.
  const stream_holding input("s-\n", false);
  ASSERT_NE(input.stream(), nullptr);
  EXPECT_FALSE(holds_whole_line(input.stream(), one_read));
}

}  // namespace
