// The game's console: a message never runs past the piece it is assembled
// in; the screen buffer reaches its descriptor whole, whatever the descriptor
// does to a write; and commands are cut from the input buffer exactly, with a
// read only when the buffer holds no whole command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console.h"
#include "process_view.h"
#include "raw_terminal.h"
#include "temporary_file.h"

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

// ---- Sending the screen

// A pipe, both ends closed on every path. Either end can go early: the
// reader, as a player's terminal that closes, or the writer, to end the input.
class pipe_pair {
 public:
  pipe_pair() {
    if (pipe2(ends_.data(), O_CLOEXEC) != 0) {
      ends_ = {-1, -1};
    }
  }
  ~pipe_pair() {
    close_reader();
    close_writer();
  }
  pipe_pair(const pipe_pair&) = delete;
  pipe_pair& operator=(const pipe_pair&) = delete;

  [[nodiscard]] bool made() const { return ends_[0] >= 0; }
  [[nodiscard]] int reader() const { return ends_[0]; }
  [[nodiscard]] int writer() const { return ends_[1]; }
  [[nodiscard]] bool send(std::string_view bytes) const {
    return write(ends_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Bytes sent that no read has taken yet.
  [[nodiscard]] int unread() const { return ::unread(ends_[0]); }
  void close_reader() { close_end(0); }
  void close_writer() { close_end(1); }

 private:
  void close_end(std::size_t which) {
    if (ends_[which] >= 0) {
      close(ends_[which]);
      ends_[which] = -1;
    }
  }

  std::array<int, 2> ends_{-1, -1};
};

// An output buffer over `fd`, holding `bytes`.
[[nodiscard]] output_buffer buffer_holding(int fd, std::string_view bytes) {
  output_buffer out = {fd, 0, 0, {}};
  write_to(out, bytes);
  return out;
}

// Reads `reader` until its end, taking a breath before every read so that the
// writer finds the terminal full again and again. Gives what arrived.
[[nodiscard]] std::string read_slowly(int reader) {
  std::string arrived;
  char piece[512];
  for (;;) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const ssize_t got = read(reader, piece, sizeof piece);
    if (got <= 0) {
      return arrived;
    }
    arrived.append(piece, static_cast<std::size_t>(got));
  }
}

// Bytes that show where any of them went missing or came twice.
[[nodiscard]] std::string numbered_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < count; ++i) {
    bytes += std::to_string(i) + ' ';
  }
  bytes.resize(count);
  return bytes;
}

// A raw pseudo-terminal, its writing end non-blocking: a write into it that finds little room comes
// back short, or would block. Both ends closed on every path.
class raw_terminal {
 public:
  raw_terminal() { made_ = open_raw_terminal(reader_, writer_) && make_non_blocking(writer_); }
  ~raw_terminal() {
    close_writer();
    if (reader_ >= 0) {
      close(reader_);
    }
  }
  raw_terminal(const raw_terminal&) = delete;
  raw_terminal& operator=(const raw_terminal&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] int reader() const { return reader_; }
  [[nodiscard]] int writer() const { return writer_; }
  // Once the writer has closed, the reader reads to the end and then fails.
  void close_writer() {
    if (writer_ >= 0) {
      close(writer_);
      writer_ = -1;
    }
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
  bool made_ = false;
};

TEST(send_output, EveryByteArrivesThroughShortWritesAndWritesThatWouldBlock) {
  raw_terminal pair;
  ASSERT_TRUE(pair.made());
  const int flags = fcntl(pair.writer(), F_GETFL);
  // Less than a full buffer stays held; more goes out each time it is full.
  const std::string sent = numbered_bytes(3 * output_buffer_size + 100);
  std::string arrived;
  std::thread reader([&] { arrived = read_slowly(pair.reader()); });
  output_buffer out = buffer_holding(pair.writer(), sent);
  EXPECT_EQ(out.used, 100U) << "the full buffers went out as they filled";
  EXPECT_EQ(send_output(out), 0) << std::strerror(out.failure);
  EXPECT_EQ(out.used, 0U);
  EXPECT_EQ(fcntl(pair.writer(), F_GETFL), flags) << "the descriptor's flags were changed";
  pair.close_writer();
  reader.join();
  EXPECT_EQ(arrived.size(), sent.size());
  EXPECT_EQ(arrived, sent);
}

TEST(send_output, AFailureAfterPartOfTheScreenIsKeptAndNothingMoreIsSent) {
  pipe_pair pair;
  ASSERT_TRUE(pair.made());
  // The reader takes the first part of the screen and goes away; the game's
  // reader gone is SIGPIPE, which this test takes as the failure it is.
  struct sigaction ignore = {};
  struct sigaction saved = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  const std::string first = numbered_bytes(1000);
  output_buffer out = buffer_holding(pair.writer(), first);
  ASSERT_EQ(send_output(out), 0);
  std::string arrived(first.size(), '\0');
  ASSERT_EQ(read(pair.reader(), arrived.data(), arrived.size()),
            static_cast<ssize_t>(arrived.size()));
  EXPECT_EQ(arrived, first);
  pair.close_reader();

  write_to(out, "the rest of the screen");
  EXPECT_EQ(send_output(out), EPIPE);
  // Later screens are dropped, and the failure stays.
  write_to(out, numbered_bytes(2 * output_buffer_size));
  EXPECT_EQ(out.used, 0U);
  EXPECT_EQ(send_output(out), EPIPE);
  EXPECT_EQ(out.failure, EPIPE);
  sigaction(SIGPIPE, &saved, nullptr);
}

TEST(send_output, TheBufferGoesOutWhenFullAndNotBefore) {
  pipe_pair pair;
  ASSERT_TRUE(pair.made());
  output_buffer out = buffer_holding(pair.writer(), std::string(output_buffer_size - 1, 'x'));
  EXPECT_EQ(pair.unread(), 0) << "a buffer not yet full was sent";
  write_to(out, "yz");
  EXPECT_EQ(pair.unread(), static_cast<int>(output_buffer_size));
  EXPECT_EQ(out.used, 1U);
}

// ---- Calls interrupted by a signal

std::atomic<int> interruptions{0};
extern "C" void count_interruption(int /*signal*/) { interruptions.fetch_add(1); }

// While alive, interrupts the thread that made it with SIGUSR1, caught by a
// handler that does not restart the call it interrupts, each time that thread
// is seen asleep (in the write, read or poll under test), until `wanted`
// interruptions have come or seconds have passed; then, on its own thread,
// runs `afterwards`, which lets the call under test finish. The handler and
// its absence are put back at the end.
class interrupter {
 public:
  interrupter(int wanted, std::function<void()> afterwards)
      : target_(pthread_self()), tid_(gettid()) {
    struct sigaction catching = {};
    catching.sa_handler = count_interruption;  // no SA_RESTART: the call fails with EINTR
    sigemptyset(&catching.sa_mask);
    sigaction(SIGUSR1, &catching, &saved_);
    interruptions.store(0);
    thread_ = std::thread([this, wanted, afterwards = std::move(afterwards)] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (interruptions.load() < wanted && std::chrono::steady_clock::now() < deadline) {
        if (asleep()) {
          pthread_kill(target_, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      afterwards();
    });
  }
  ~interrupter() {
    thread_.join();
    sigaction(SIGUSR1, &saved_, nullptr);
  }
  interrupter(const interrupter&) = delete;
  interrupter& operator=(const interrupter&) = delete;

 private:
  // Whether the thread sleeps in a call: /proc shows every thread under its
  // own id as it shows a process.
  [[nodiscard]] bool asleep() const { return state_of(tid_) == 'S'; }

  pthread_t target_;
  pid_t tid_;
  struct sigaction saved_ = {};
  std::thread thread_;
};

TEST(interrupted, AWriteOrAWaitForRoomCutShortByASignalIsMadeAgain) {
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "a non-blocking pipe: the wait in poll" : "a blocking pipe");
    pipe_pair pair;
    ASSERT_TRUE(pair.made());
    ASSERT_TRUE(!non_blocking || make_non_blocking(pair.writer()));
    // More than the pipe holds: the writer sleeps until the reader starts,
    // once the writer has been interrupted.
    const std::string sent = numbered_bytes(40 * output_buffer_size);
    std::string arrived;
    {
      // Once interrupted, the writer is let go: the reader reads to the end.
      const interrupter signals(5, [&] {
        char piece[65536];
        ssize_t got = 0;
        while ((got = read(pair.reader(), piece, sizeof piece)) > 0) {
          arrived.append(piece, static_cast<std::size_t>(got));
        }
      });
      output_buffer out = buffer_holding(pair.writer(), sent);
      EXPECT_EQ(send_output(out), 0) << std::strerror(out.failure);
      pair.close_writer();
    }
    EXPECT_GE(interruptions.load(), 5);
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " bytes arrived";
  }
}

TEST(interrupted, AReadOrAWaitForInputCutShortByASignalIsMadeAgain) {
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "a non-blocking pipe: the wait in poll" : "a blocking pipe");
    pipe_pair pair;
    ASSERT_TRUE(pair.made());
    ASSERT_TRUE(!non_blocking || make_non_blocking(pair.reader()));
    input_buffer in = open_input(pair.reader());
    char line[line_buffer_size];
    int read_error = -1;
    bool got = false;
    {
      // Once interrupted, the reader is let go: its command comes.
      const interrupter signals(5, [&pair] { static_cast<void>(pair.send("p\n")); });
      got = read_command(in, line, read_error);
    }
    EXPECT_GE(interruptions.load(), 5);
    ASSERT_TRUE(got) << std::strerror(read_error);
    EXPECT_STREQ(line, "p");
  }
}

// ---- Taking commands from the input

// Every command `input` makes, once it has all been sent and has ended.
[[nodiscard]] std::vector<std::string> commands_of(std::string_view input) {
  pipe_pair feed;
  std::vector<std::string> commands;
  if (!feed.made() || !feed.send(input)) {
    return {"(the input could not be sent)"};
  }
  feed.close_writer();
  input_buffer in = open_input(feed.reader());
  char line[line_buffer_size];
  int read_error = -1;
  while (read_command(in, line, read_error)) {
    commands.emplace_back(line);
  }
  if (read_error != 0) {
    commands.emplace_back("(read error)");
  }
  return commands;
}

struct command_case {
  std::string_view what;
  std::string input;
  std::vector<std::string> commands;
};

TEST(read_command, ALineIsCutIntoCommandsExactly) {
  const std::string longest(longest_command, 'x');
  const command_case cases[] = {
      {"no input", "", {}},
      {"one line", "a\n", {"a"}},
      {"an empty line", "\n", {""}},
      {"a carriage return and blanks stay", " a\r\n", {" a\r"}},
      {"a last line without a line end", "a\nz+", {"a", "z+"}},
      {"a zero byte ends the command, and the rest of its line goes",
       std::string("a\0junk\ns-\n", 10),
       {"a", "s-"}},
      {"a zero byte first", std::string("\0a\n", 3), {""}},
      {"1022 characters and a line end", std::string(1022, 'x') + "\n", {std::string(1022, 'x')}},
      {"1023 characters and a line end: that line, then an empty command",
       longest + "\n",
       {longest, ""}},
      {"1024 characters ending in a shot", longest + "a\n", {longest, "a"}},
      {"2000 characters",
       std::string(2000, 'y') + "\n",
       {std::string(longest_command, 'y'), std::string(977, 'y')}},
      {"lines across the input buffer's end", std::string(input_buffer_size - 2, '\n') + "a\nr\n",
       [] {
         std::vector<std::string> many(input_buffer_size - 2, "");
         many.emplace_back("a");
         many.emplace_back("r");
         return many;
       }()},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_EQ(commands_of(c.input), c.commands);
  }
}

struct held_case {
  std::string_view what;
  std::string held;  // what the buffer holds after the first command, "x\n"
  bool whole;        // a whole command: the next one is taken without a read
};

// The buffer holds `held` once the first command is taken; then more comes.
// A command taken from the buffer alone leaves what came unread; one that
// needs a read may wait for it, and takes what came.
TEST(read_command, OnlyALineEndOr1023CharactersHeldAreAWholeCommand) {
  const held_case cases[] = {
      {"nothing", "", false},
      {"part of a line", "s", false},
      {"1022 characters", std::string(1022, 'y'), false},
      {"1023 characters", std::string(longest_command, 'y'), true},
      {"1024 characters", std::string(longest_command + 1, 'y'), true},
      {"a line end alone", "\n", true},
      {"a line end after a command", "s-\n", true},
      {"a line end before part of the next", "s-\ns", true},
      {"a zero byte, then a line end", std::string("s\0-\n", 4), true},
      {"a zero byte, no line end", std::string("s\0-", 3), false},
  };
  for (const held_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    pipe_pair feed;
    ASSERT_TRUE(feed.made());
    ASSERT_TRUE(feed.send("x\n" + c.held));
    input_buffer in = open_input(feed.reader());
    char line[line_buffer_size];
    int read_error = -1;
    ASSERT_TRUE(read_command(in, line, read_error));
    EXPECT_STREQ(line, "x");
    EXPECT_EQ(next_read_may_wait(in), !c.whole);
    constexpr std::string_view more = "more\n";
    ASSERT_TRUE(feed.send(more));
    ASSERT_TRUE(read_command(in, line, read_error));
    EXPECT_EQ(feed.unread(), c.whole ? static_cast<int>(more.size()) : 0)
        << (c.whole ? "a read was made for a command the buffer held"
                    : "the command was taken without the rest of its line");
  }
}

TEST(read_command, AnInputThatNeverWaitsIsNeverWaitedFor) {
  const temporary_file script;
  ASSERT_GE(script.fd(), 0);
  ASSERT_TRUE(script.write_all("s"));
  ASSERT_EQ(lseek(script.fd(), 0, SEEK_SET), 0);
  input_buffer in = open_input(script.fd());
  // Part of a line, but a file has the rest or its end at hand.
  EXPECT_FALSE(next_read_may_wait(in));
  char line[line_buffer_size];
  int read_error = -1;
  ASSERT_TRUE(read_command(in, line, read_error));
  EXPECT_STREQ(line, "s");
  EXPECT_FALSE(read_command(in, line, read_error));
  EXPECT_EQ(read_error, 0);
}

TEST(read_command, ANonBlockingInputIsWaitedOnAndItsCommandTakenWhole) {
  pipe_pair feed;
  ASSERT_TRUE(feed.made());
  ASSERT_TRUE(make_non_blocking(feed.reader()));
  const int flags = fcntl(feed.reader(), F_GETFL);
  ASSERT_TRUE(feed.send("z"));
  input_buffer in = open_input(feed.reader());
  std::thread sender([&] {
    // Once the first piece has been read, the rest comes; a game that never
    // reads it gets the rest all the same, within seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (feed.unread() != 0 && std::chrono::steady_clock::now() < deadline) {
      static_cast<void>(poll(nullptr, 0, 1));
    }
    static_cast<void>(feed.send("+\n"));
    feed.close_writer();
  });
  char line[line_buffer_size];
  int read_error = -1;
  const bool got = read_command(in, line, read_error);
  sender.join();
  ASSERT_TRUE(got) << std::strerror(read_error);
  EXPECT_STREQ(line, "z+");
  EXPECT_EQ(fcntl(feed.reader(), F_GETFL), flags) << "the descriptor's flags were changed";
}

TEST(read_command, AReadErrorIsGivenAndTheCommandItCutShortIsNot) {
  // The buffer holds the start of a command; the read for its rest fails.
  input_buffer in = open_input(-1);
  in.bytes[0] = 's';
  in.end = 1;
  char line[line_buffer_size] = "untouched";
  int read_error = 0;
  EXPECT_FALSE(read_command(in, line, read_error));
  EXPECT_EQ(read_error, EBADF);
  EXPECT_STREQ(line, "untouched");
}

}  // namespace
