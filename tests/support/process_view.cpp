#include "process_view.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>

file_start read_start(const std::string& path, std::size_t most) {
  file_start start;
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    start.failed_call = "open";
    start.error = errno;
    return start;
  }
  std::array<char, 4096> bytes{};
  most = std::min(most, bytes.size());
  std::size_t size = 0;
  ssize_t n = 0;
  while (size < most && (n = read(file, bytes.data() + size, most - size)) != 0) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      start.failed_call = "read";
      start.error = errno;
      close(file);
      return start;
    }
    size += static_cast<std::size_t>(n);
  }
  close(file);
  start.text.assign(bytes.data(), size);
  return start;
}

std::string proc_path(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

std::optional<std::int64_t> count_in(std::string_view text, std::string_view name) {
  for (std::size_t line = 0; line < text.size();) {
    const std::size_t line_end = std::min(text.find('\n', line), text.size());
    const std::string_view shown = text.substr(line, line_end - line);
    if (shown.size() > name.size() && shown.substr(0, name.size()) == name &&
        shown[name.size()] == ':') {
      const std::size_t digits = shown.find_first_not_of(" \t", name.size() + 1);
      std::int64_t count = 0;
      if (digits != std::string_view::npos &&
          std::from_chars(shown.data() + digits, shown.data() + shown.size(), count).ec ==
              std::errc()) {
        return count;
      }
      return std::nullopt;
    }
    line = line_end + 1;
  }
  return std::nullopt;
}

std::optional<io_counts> io_counts_in(std::string_view text) {
  const std::optional<std::int64_t> bytes = count_in(text, "rchar");
  const std::optional<std::int64_t> reads = count_in(text, "syscr");
  const std::optional<std::int64_t> writes = count_in(text, "syscw");
  const std::optional<std::int64_t> written = count_in(text, "wchar");
  if (!bytes || !reads || !writes || !written || *bytes < 0 || *reads < 0 || *writes < 0 ||
      *written < 0) {
    return std::nullopt;
  }
  return io_counts{*bytes, *reads, *writes, *written};
}

std::optional<io_counts> io_of(pid_t pid) {
  const file_start io = read_start(proc_path(pid, "io"), 4096);
  if (io.failed_call != nullptr) {
    return std::nullopt;
  }
  return io_counts_in(io.text);
}

namespace {

// The numbers of the calls the tests tell apart, on one instruction set; -1
// where it has no such call.
struct call_numbers {
  std::int64_t read;
  std::int64_t poll;
  std::int64_t ppoll;
  std::int64_t ppoll_time64;
  std::int64_t restart;  // restart_syscall
};

// x86-64, i386 and aarch64, as the kernel numbers their calls.
constexpr call_numbers x86_64_calls = {0, 7, 271, -1, 219};
constexpr call_numbers i386_calls = {3, 168, 309, 414, 0};
constexpr call_numbers aarch64_calls = {63, -1, 73, -1, 128};

// The numbers of the instruction set of the program whose ELF header starts
// `header`, from its class and machine; nothing for another.
std::optional<call_numbers> numbers_in(std::string_view header) {
  constexpr std::size_t header_size = offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half);
  static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));
  if (header.size() < header_size || header.compare(0, SELFMAG, ELFMAG) != 0) {
    return std::nullopt;
  }
  const auto byte = [header](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(header[at]));
  };
  constexpr std::size_t machine_at = offsetof(Elf32_Ehdr, e_machine);
  const std::uint32_t machine = byte(EI_DATA) == ELFDATA2MSB
                                    ? (byte(machine_at) << 8U) | byte(machine_at + 1)
                                    : (byte(machine_at + 1) << 8U) | byte(machine_at);
  const std::uint32_t elf_class = byte(EI_CLASS);
  if (machine == EM_X86_64 && elf_class == ELFCLASS64) {
    return x86_64_calls;
  }
  if (machine == EM_386 && elf_class == ELFCLASS32) {
    return i386_calls;
  }
  if (machine == EM_AARCH64 && elf_class == ELFCLASS64) {
    return aarch64_calls;
  }
  return std::nullopt;
}

}  // namespace

call_kind call_kind_in(std::string_view header, std::int64_t number) {
  const std::optional<call_numbers> numbers = numbers_in(header);
  if (!numbers || number < 0) {
    return call_kind::other;
  }
  if (number == numbers->read) {
    return call_kind::read;
  }
  if (number == numbers->poll || number == numbers->ppoll || number == numbers->ppoll_time64) {
    return call_kind::poll;
  }
  return number == numbers->restart ? call_kind::restart : call_kind::other;
}

namespace {

// The start of the ELF header of the program process `pid` runs now: as far
// as its machine, which is all call_kind_in reads.
std::string program_header(pid_t pid) {
  constexpr std::size_t header_size = offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half);
  return read_start(proc_path(pid, "exe"), header_size).text;
}

// Whether the poll that process `pid` sleeps in, over the `count` descriptors
// at address `watched` of its memory, watches its standard input for bytes.
// A struct pollfd is laid out alike on every instruction set the tests know.
bool polls_for_input(pid_t pid, std::uint64_t watched, std::uint64_t count) {
  constexpr std::uint64_t most = 16;
  if (count == 0 || count > most) {
    return false;
  }
  const int memory = open(proc_path(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) {
    return false;
  }
  std::array<pollfd, most> descriptors{};
  const auto size = static_cast<std::size_t>(count) * sizeof(pollfd);
  // The address as a 64-bit offset: a 32-bit build's off_t would take the
  // stack's addresses for negative ones.
  const ssize_t got = pread64(memory, descriptors.data(), size, static_cast<off64_t>(watched));
  close(memory);
  if (got != static_cast<ssize_t>(size)) {
    return false;
  }
  return std::any_of(
      descriptors.begin(), descriptors.begin() + static_cast<std::ptrdiff_t>(count),
      [](const pollfd& one) { return one.fd == STDIN_FILENO && (one.events & POLLIN) != 0; });
}

}  // namespace

call_kind call_kind_of(pid_t pid, std::int64_t number) {
  const call_kind kind = call_kind_in(program_header(pid), number);
  if (kind != call_kind::restart) {
    return kind;
  }
  // A read resumes as read; poll, which the kernel resumes where it was,
  // sleeps in the same place as before, as do_sys_poll (or, on some kernels,
  // poll_schedule_timeout).
  return wait_channel_of(pid).find("poll") != std::string::npos ? call_kind::poll
                                                                : call_kind::other;
}

std::optional<system_call_state> system_call_in(std::string_view text) {
  system_call_state state;
  if (text.substr(0, 7) == "running") {
    state.running = true;
    return state;
  }
  const char* const end = text.data() + text.size();
  const auto [after_number, number_error] = std::from_chars(text.data(), end, state.number);
  if (number_error != std::errc()) {
    return std::nullopt;
  }
  // Then the arguments, each in hexadecimal after a blank.
  constexpr std::string_view hex_prefix = " 0x";
  const char* at = after_number;
  for (std::uint64_t* const argument : {&state.first_argument, &state.second_argument}) {
    const std::string_view rest(at, static_cast<std::size_t>(end - at));
    if (rest.substr(0, hex_prefix.size()) != hex_prefix) {
      break;
    }
    at = std::from_chars(rest.data() + hex_prefix.size(), end, *argument, 16).ptr;
  }
  return state;
}

std::optional<system_call_state> system_call_of(pid_t pid) {
  // The number and six arguments of up to 18 characters, then two addresses.
  const file_start start = read_start(proc_path(pid, "syscall"), 256);
  if (start.failed_call != nullptr) {
    return std::nullopt;
  }
  return system_call_in(start.text);
}

char state_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  // The state follows the program's name, which is in parentheses and may
  // hold any character.
  const std::size_t close = stat.text.rfind(')');
  if (stat.failed_call != nullptr || close == std::string::npos || close + 2 >= stat.text.size()) {
    return 0;
  }
  return stat.text[close + 2];
}

std::optional<std::int64_t> cpu_ticks_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  // After the name in parentheses: the state, then fields 4 to 13, then utime
  // and stime, fields 14 and 15.
  const std::size_t close = stat.text.rfind(')');
  if (stat.failed_call != nullptr || close == std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(stat.text).substr(close + 1);
  std::int64_t ticks = 0;
  for (int field = 3; field <= 15; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 14) {
      std::int64_t value = 0;
      if (std::from_chars(rest.data(), rest.data() + end, value).ec != std::errc()) {
        return std::nullopt;
      }
      ticks += value;
    }
    rest.remove_prefix(end);
  }
  return ticks;
}

bool has_ended(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 || state == 'Z';
}

std::string wait_channel_of(pid_t pid) {
  // wchan is "0" when the process is not asleep, or the kernel does not say.
  const file_start wchan = read_start(proc_path(pid, "wchan"), 128);
  if (wchan.failed_call != nullptr || wchan.text == "0") {
    return "";
  }
  return wchan.text;
}

std::int64_t threads_of(pid_t pid) {
  return count_in(read_start(proc_path(pid, "status"), 4096).text, "Threads").value_or(0);
}

bool same_file(pid_t pid, int their_fd, int our_fd) {
  struct stat ours {};
  struct stat theirs {};
  const std::string fd_path = "fd/" + std::to_string(their_fd);
  return fstat(our_fd, &ours) == 0 && stat(proc_path(pid, fd_path.c_str()).c_str(), &theirs) == 0 &&
         ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

int unread(int fd) {
  int count = -1;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

int pipe_capacity(int fd) { return fcntl(fd, F_GETPIPE_SZ); }

bool make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::optional<sleep_state> asleep_in(pid_t pid) {
  const std::optional<system_call_state> call = system_call_of(pid);
  if (!call || call->running) {
    return std::nullopt;
  }
  const call_kind kind = call_kind_of(pid, call->number);
  // A poll the kernel has resumed after a stop shows the arguments of the
  // resumption instead of its descriptors, and counts as one for input.
  const bool polls_input = kind == call_kind::poll &&
                           (call_kind_in(program_header(pid), call->number) == call_kind::restart ||
                            polls_for_input(pid, call->first_argument, call->second_argument));
  // Looked at after the call: a process asleep in another call by now had
  // left the one seen.
  if (state_of(pid) != 'S') {
    return std::nullopt;
  }
  return sleep_state{kind, call->first_argument, polls_input};
}

input_wait asleep_on_standard_input(pid_t pid) {
  const std::optional<sleep_state> sleep = asleep_in(pid);
  if (!sleep) {
    return input_wait::none;
  }
  if (sleep->call == call_kind::read && sleep->first_argument == STDIN_FILENO) {
    return input_wait::in_read;
  }
  // A poll for room on standard output waits for its reader, not for input.
  return sleep->call == call_kind::poll && sleep->polls_input ? input_wait::in_poll
                                                              : input_wait::none;
}

input_wait input_wait_of(pid_t pid, int input) {
  const input_wait wait = asleep_on_standard_input(pid);
  if (wait == input_wait::none || unread(input) != 0 || !same_file(pid, STDIN_FILENO, input)) {
    return input_wait::none;
  }
  return wait;
}

std::optional<input_wait_seen> new_input_wait(pid_t pid, int input, wait_record& record) {
  const std::optional<io_counts> before = io_of(pid);
  if (!before) {
    return std::nullopt;
  }
  const input_wait wait = input < 0 ? asleep_on_standard_input(pid) : input_wait_of(pid, input);
  if (wait == input_wait::none || io_of(pid) != before || !record.is_new(*before)) {
    return std::nullopt;
  }
  return input_wait_seen{wait, *before};
}
