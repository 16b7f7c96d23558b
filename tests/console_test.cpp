// The game's console: a message never runs past the piece it is assembled
// in, and takes literals of any length but never a name field itself; the
// screen buffer reaches its descriptor whole, whatever the descriptor does to
// a write, and after a failure nothing more is sent; and commands are cut
// from the input buffer exactly, with a read only when the buffer holds no
// whole command. Every call that may sleep runs on a thread of its own and
// must return within wait_deadline, or its row fails, saying what it waited
// for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "console.h"
#include "duel_expected_screen.h"
#include "duel_test_support.h"
#include "process_view.h"
#include "raw_terminal.h"
#include "temporary_file.h"
#include "wait_deadline.h"

namespace {

using std::chrono::steady_clock;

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
  std::array<char, 64> bytes_{};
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

// ---- Texts, name fields and numbers

// A literal as long as the longest name, 49 characters.
constexpr std::string_view forty_nine_characters =
    "A message of 49 characters, as long as a name is.";
static_assert(forty_nine_characters.size() == name_field_size - 1);

TEST(write_parts, ALiteralAsLongAsANameFieldIsWrittenWhole) {
  marked_piece piece(60);
  append(piece.piece(), message_text("A message of 49 characters, as long as a name is."));
  EXPECT_EQ(piece.kept(), forty_nine_characters);
  EXPECT_EQ(
      output_of([] { write_parts("A message of 49 characters, as long as a name is.", "\n"); }),
      std::string(forty_nine_characters) + "\n");
}

// A record whose name field holds "Cyberdemon" and, after its terminator,
// '#' to the end of the field, as an allocation's old bytes might.
[[nodiscard]] demon demon_named_over_marks() {
  demon record = game_demon();
  std::memset(record.name, untouched, sizeof record.name);
  std::memcpy(record.name, "Cyberdemon", sizeof "Cyberdemon");
  return record;
}

TEST(write_parts, ANameFieldShowsItsNameAloneWhateverFollowsIt) {
  demon record = demon_named_over_marks();
  const demon const_record = demon_named_over_marks();
  EXPECT_EQ(output_of([&] { write_parts("The demon ", record.name, ".\n"); }),
            "The demon Cyberdemon.\n");
  EXPECT_EQ(output_of([&] { write_parts("The demon ", const_record.name, ".\n"); }),
            "The demon Cyberdemon.\n");
}

// The parts write_parts takes, and refuses where the message is written: a
// char, a bool or an integer other than std::int32_t would show as a number
// nobody meant, and a pointer has no length.
static_assert(message_part<char[name_field_size]>, "a name field is a text");
static_assert(message_part<std::string_view>, "a std::string_view is a text");
static_assert(message_part<std::int32_t>, "a std::int32_t is a number");
static_assert(!message_part<char>, "a char is not a number");
static_assert(!message_part<bool>, "a bool is not a number");
static_assert(!message_part<std::int64_t>, "an int64_t may not fit in 32 bits");
static_assert(!message_part<const char*>, "a pointer has no length: write a std::string_view");

// ---- A message in one piece

TEST(write_parts, TheVillagerPanelAtItsLongestIsWrittenWhole) {
  // 49-character names, every number at 11 characters, the longest distance.
  const std::string name(name_field_size - 1, 'n');
  const std::string gun_name(name_field_size - 1, 'g');
  gun carried = game_gun();
  copy_name(carried.name, gun_name.c_str());
  carried.ammo = int_min;
  carried.magazine_size = int_min;
  villager player = game_villager(&carried);
  copy_name(player.name, name.c_str());
  player.hp = int_min;
  player.max_hp = int_min;
  player.mastery = int_min;
  player.medicine = int_min;
  player.distance = CLOSE;
  const std::string longest = screen::villager_panel({.name = name,
                                                      .hp = int_min,
                                                      .max_hp = int_min,
                                                      .gun = gun_name,
                                                      .ammo = int_min,
                                                      .magazine = int_min,
                                                      .mastery = int_min,
                                                      .medicine = int_min,
                                                      .distance = "Close"});
  EXPECT_LE(longest.size(), output_piece_size) << "the panel does not fit in one piece";
  EXPECT_EQ(output_of([&] { pp_villager(&player); }), longest);
}

struct too_long_case {
  std::string_view what;
  std::function<void()> write;
};

// Text that leaves room for `room` more bytes in a piece.
[[nodiscard]] std::string filling_all_but(std::size_t room) {
  return std::string(output_piece_size - room, 'x');
}

#ifdef NDEBUG
constexpr bool built_with_assertions = false;
#else
constexpr bool built_with_assertions = true;
#endif

TEST(write_parts, AMessageThatMayNotFitInOnePieceStopsTheDebugBuilds) {
  if (!built_with_assertions) {
    GTEST_SKIP() << "built without assertions";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each would fit as it is this time, but not at its longest.
  const too_long_case cases[] = {
      {"a number, at 11 characters",
       [] { write_parts(std::string_view(filling_all_but(longest_number - 1)), std::int32_t{0}); }},
      {"a name, at 49 characters",
       [] {
         write_parts(std::string_view(filling_all_but(name_field_size - 2)), game_demon().name);
       }},
  };
  for (const too_long_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    EXPECT_DEATH(c.write(), "a message at its longest fits in one piece");
  }
}

// ---- Waiting, with a deadline

// When a row that starts now stops waiting.
[[nodiscard]] steady_clock::time_point deadline_from_now() {
  return steady_clock::now() + wait_deadline;
}

// A call that may sleep, run on a thread of its own so that the row can feed
// it, and end on time whatever the call does. The call must return within
// wait_deadline of its start. One that has not is a fault: `release`, which
// the row gives (closing the far end of what the call sleeps on), then makes
// it return, so that its thread is joined on every path.
class call_on_thread {
 public:
  explicit call_on_thread(std::function<void()> call)
      : deadline_(deadline_from_now()), returned_(done_.get_future()) {
    thread_ = std::thread([this, call = std::move(call)] {
      call();
      done_.set_value();
    });
  }
  ~call_on_thread() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  call_on_thread(const call_on_thread&) = delete;
  call_on_thread& operator=(const call_on_thread&) = delete;

  // Whether the call returned by its deadline; once this has answered, the
  // call has returned.
  [[nodiscard]] bool returned_in_time(const std::function<void()>& release) {
    const bool in_time = returned_.wait_until(deadline_) == std::future_status::ready;
    if (!in_time) {
      release();
    }
    thread_.join();
    return in_time;
  }

 private:
  steady_clock::time_point deadline_;
  std::promise<void> done_;
  std::future<void> returned_;
  std::thread thread_;
};

// Reads `reader` until `count` bytes have arrived, it ends or fails, or
// `deadline` passes, taking a breath of `pause` before every read so that
// the writer finds it full again and again. Waits in poll, never in a read,
// so it always returns. Gives what arrived.
[[nodiscard]] std::string read_until(int reader, std::size_t count,
                                     steady_clock::time_point deadline,
                                     std::chrono::microseconds pause = {}) {
  std::string arrived;
  char piece[512];
  while (arrived.size() < count) {
    std::this_thread::sleep_for(pause);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    pollfd ready = {reader, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return arrived;
    }
    const std::size_t wanted = std::min(sizeof piece, count - arrived.size());
    const ssize_t got = read(reader, piece, wanted);
    if (got <= 0) {
      return arrived;
    }
    arrived.append(piece, static_cast<std::size_t>(got));
  }
  return arrived;
}

// What arrived, against what was sent: whether it all came, and where the
// two part.
[[nodiscard]] ::testing::AssertionResult arrived_as_sent(const std::string& arrived,
                                                         const std::string& sent) {
  if (arrived == sent) {
    return ::testing::AssertionSuccess();
  }
  std::size_t same = 0;
  while (same < arrived.size() && same < sent.size() && arrived[same] == sent[same]) {
    ++same;
  }
  return ::testing::AssertionFailure() << arrived.size() << " of " << sent.size()
                                       << " bytes arrived, the first " << same << " as sent";
}

// While alive, SIGPIPE is ignored: a write to a pipe whose reader has gone,
// as a row's release makes, fails with EPIPE instead of ending the test.
class sigpipe_ignored {
 public:
  sigpipe_ignored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~sigpipe_ignored() { sigaction(SIGPIPE, &saved_, nullptr); }
  sigpipe_ignored(const sigpipe_ignored&) = delete;
  sigpipe_ignored& operator=(const sigpipe_ignored&) = delete;

 private:
  struct sigaction saved_ = {};
};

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

// Bytes that show where any of them went missing or came twice.
[[nodiscard]] std::string numbered_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < count; ++i) {
    bytes += std::to_string(i) + ' ';
  }
  bytes.resize(count);
  return bytes;
}

// A raw pseudo-terminal, its writing end non-blocking: a write into it that
// finds little room comes back short, or would block. Both ends closed on
// every path; closing the reader hangs the terminal up, which ends any wait
// of the writer's.
class raw_terminal {
 public:
  raw_terminal() { made_ = open_raw_terminal(reader_, writer_) && make_non_blocking(writer_); }
  ~raw_terminal() {
    close_writer();
    close_reader();
  }
  raw_terminal(const raw_terminal&) = delete;
  raw_terminal& operator=(const raw_terminal&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] int reader() const { return reader_; }
  [[nodiscard]] int writer() const { return writer_; }
  void close_writer() { close_end(writer_); }
  void close_reader() { close_end(reader_); }

 private:
  static void close_end(int& end) {
    if (end >= 0) {
      close(end);
      end = -1;
    }
  }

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
  std::size_t held = 0;
  int failure = -1;
  call_on_thread sending([&] {
    output_buffer out = buffer_holding(pair.writer(), sent);
    held = out.used;
    failure = send_output(out);
    EXPECT_EQ(out.used, 0U);
  });
  const std::string arrived =
      read_until(pair.reader(), sent.size(), deadline_from_now(), std::chrono::microseconds(200));
  EXPECT_TRUE(sending.returned_in_time([&] { pair.close_reader(); }))
      << "the screen was not sent within " << wait_deadline.count()
      << " s, with a reader taking every byte";
  EXPECT_EQ(held, 100U) << "the full buffers went out as they filled";
  EXPECT_EQ(failure, 0) << std::strerror(failure);
  EXPECT_EQ(fcntl(pair.writer(), F_GETFL), flags) << "the descriptor's flags were changed";
  EXPECT_TRUE(arrived_as_sent(arrived, sent));
}

struct failing_case {
  std::string_view what;
  int reason;  // what the failed write gives
  // Opens a descriptor whose next write fails for `reason`, into `fd`.
  std::function<void(int& fd)> open_failing;
};

// A screen that fails once, in the middle of the game, and would take bytes
// again afterwards: the buffer's descriptor is pointed at the failing one for
// one send, and then at a pipe with room, as a descriptor that fails once and
// then recovers would be. The failure stays, and nothing more is sent, or the
// player would see later screens with a hole before them.
TEST(send_output, AFailureStaysAndNothingMoreIsSentEvenToADescriptorThatTakesBytes) {
  const sigpipe_ignored ignoring;
  pipe_pair gone;
  ASSERT_TRUE(gone.made());
  gone.close_reader();
  const failing_case cases[] = {
      {"a full device", ENOSPC, [](int& fd) { fd = open("/dev/full", O_WRONLY | O_CLOEXEC); }},
      {"a pipe whose reader has gone", EPIPE, [&gone](int& fd) { fd = dup(gone.writer()); }},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    pipe_pair before;
    pipe_pair after;
    ASSERT_TRUE(before.made() && after.made());
    const std::string first = numbered_bytes(1000);
    output_buffer out = buffer_holding(before.writer(), first);
    ASSERT_EQ(send_output(out), 0);
    EXPECT_EQ(read_until(before.reader(), first.size(), deadline_from_now()), first);

    int failing = -1;
    c.open_failing(failing);
    ASSERT_GE(failing, 0) << std::strerror(errno);
    out.fd = failing;
    write_to(out, "the rest of the screen");
    EXPECT_EQ(send_output(out), c.reason);
    close(failing);

    out.fd = after.writer();
    write_to(out, numbered_bytes(2 * output_buffer_size));
    EXPECT_EQ(out.used, 0U) << "what a full buffer held was kept";
    write_to(out, "the last screen");
    EXPECT_EQ(send_output(out), c.reason);
    EXPECT_EQ(out.failure, c.reason);
    EXPECT_EQ(out.used, 0U);
    EXPECT_EQ(after.unread(), 0) << "bytes were sent after the failure";
  }
}

struct one_byte_case {
  std::string_view what;
  bool one_byte_of_room;  // a non-blocking pipe full but for one byte; else one with room
  int stale_errno;        // what errno holds when the send starts
};

// Fills the non-blocking pipe of `pair` but for one byte: every slot holds a
// full page but the last, which has one byte free. A write of one byte then
// goes into it; a second would block. Gives what the pipe holds.
[[nodiscard]] std::string fill_but_one_byte(const pipe_pair& pair) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto capacity = static_cast<std::size_t>(pipe_capacity(pair.writer()));
  std::string filling = numbered_bytes(capacity - 1);
  for (std::size_t at = 0; at < filling.size(); at += page) {
    const std::size_t count = std::min(page, filling.size() - at);
    if (write(pair.writer(), filling.data() + at, count) != static_cast<ssize_t>(count)) {
      return "(the pipe could not be filled)";
    }
  }
  return filling;
}

// A buffer of one byte, and a write that takes that one byte: it was sent,
// whatever errno held before. Taken for nothing, the same byte would be sent
// again and again.
TEST(send_output, AWriteThatTakesOneByteHasSentIt) {
  const sigpipe_ignored ignoring;
  const one_byte_case cases[] = {
      {"a pipe with room; errno left at 0", false, 0},
      {"a pipe with room; errno left at EINTR", false, EINTR},
      {"a non-blocking pipe with one byte of room left; errno left at EAGAIN", true, EAGAIN},
  };
  for (const one_byte_case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    pipe_pair pair;
    ASSERT_TRUE(pair.made());
    std::string held;
    if (c.one_byte_of_room) {
      ASSERT_TRUE(make_non_blocking(pair.writer()));
      held = fill_but_one_byte(pair);
      ASSERT_EQ(pair.unread(), pipe_capacity(pair.writer()) - 1);
    }
    int failure = -1;
    call_on_thread sending([&] {
      output_buffer out = buffer_holding(pair.writer(), "x");
      errno = c.stale_errno;
      failure = send_output(out);
    });
    int unread_at_the_deadline = 0;
    const bool in_time = sending.returned_in_time([&] {
      unread_at_the_deadline = pair.unread();
      pair.close_reader();
    });
    EXPECT_TRUE(in_time) << "one byte was not sent within " << wait_deadline.count()
                         << " s; by then the pipe held " << unread_at_the_deadline << " bytes, of "
                         << held.size() + 1 << " sent";
    EXPECT_EQ(failure, 0) << std::strerror(failure);
    if (in_time) {
      pair.close_writer();
      EXPECT_TRUE(arrived_as_sent(
          read_until(pair.reader(), std::numeric_limits<std::size_t>::max(), deadline_from_now()),
          held + "x"));
    }
  }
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
// interruptions have come or wait_deadline has passed; then runs
// `afterwards`, which tells the row to let the call under test finish. The
// handler and its absence are put back at the end.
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
      const steady_clock::time_point deadline = deadline_from_now();
      while (interruptions.load() < wanted && steady_clock::now() < deadline) {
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
  const sigpipe_ignored ignoring;
  for (const bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "a non-blocking pipe: the wait in poll" : "a blocking pipe");
    pipe_pair pair;
    ASSERT_TRUE(pair.made());
    ASSERT_TRUE(!non_blocking || make_non_blocking(pair.writer()));
    // More than the pipe holds: the writer sleeps until the row reads, once
    // the writer has been interrupted.
    const std::string sent = numbered_bytes(40 * output_buffer_size);
    std::promise<void> interrupted;
    int failure = -1;
    int interruptions_seen = 0;
    call_on_thread sending([&] {
      {
        const interrupter signals(5, [&interrupted] { interrupted.set_value(); });
        output_buffer out = buffer_holding(pair.writer(), sent);
        failure = send_output(out);
      }
      interruptions_seen = interruptions.load();
    });
    const steady_clock::time_point deadline = deadline_from_now();
    static_cast<void>(interrupted.get_future().wait_until(deadline));
    const std::string arrived = read_until(pair.reader(), sent.size(), deadline);
    EXPECT_TRUE(sending.returned_in_time([&] { pair.close_reader(); }))
        << "the screen was not sent within " << wait_deadline.count()
        << " s, with a reader taking every byte";
    EXPECT_EQ(failure, 0) << std::strerror(failure);
    EXPECT_GE(interruptions_seen, 5);
    EXPECT_TRUE(arrived_as_sent(arrived, sent));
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
    int interruptions_seen = 0;
    std::promise<void> interrupted;
    call_on_thread taking([&] {
      {
        const interrupter signals(5, [&interrupted] { interrupted.set_value(); });
        got = read_command(in, line, read_error);
      }
      interruptions_seen = interruptions.load();
    });
    // Once interrupted, the reader is let go: its command comes.
    static_cast<void>(interrupted.get_future().wait_until(deadline_from_now()));
    ASSERT_TRUE(pair.send("p\n"));
    EXPECT_TRUE(taking.returned_in_time([&] { pair.close_writer(); }))
        << "the command sent was not taken within " << wait_deadline.count() << " s";
    EXPECT_GE(interruptions_seen, 5);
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
    constexpr std::string_view more = "more\n";
    call_on_thread taking([&] {
      input_buffer in = open_input(feed.reader());
      char line[line_buffer_size];
      int read_error = -1;
      ASSERT_TRUE(read_command(in, line, read_error));
      EXPECT_STREQ(line, "x");
      EXPECT_EQ(next_read_may_wait(in), !c.whole);
      ASSERT_TRUE(feed.send(more));
      ASSERT_TRUE(read_command(in, line, read_error));
      EXPECT_EQ(feed.unread(), c.whole ? static_cast<int>(more.size()) : 0)
          << (c.whole ? "a read was made for a command the buffer held"
                      : "the command was taken without the rest of its line");
    });
    EXPECT_TRUE(taking.returned_in_time([&] { feed.close_writer(); }))
        << "the commands were not taken within " << wait_deadline.count()
        << " s, with every byte of them sent";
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
  char line[line_buffer_size];
  int read_error = -1;
  bool got = false;
  call_on_thread taking([&] { got = read_command(in, line, read_error); });
  // Once the first piece has been read, the rest comes, and the input stays
  // open: only a wait for bytes ends now.
  const steady_clock::time_point deadline = deadline_from_now();
  while (feed.unread() != 0 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(feed.unread(), 0) << "the first piece was not read within " << wait_deadline.count()
                              << " s";
  ASSERT_TRUE(feed.send("+\n"));
  EXPECT_TRUE(taking.returned_in_time([&] { feed.close_writer(); }))
      << "the rest of the command was not taken within " << wait_deadline.count() << " s";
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
