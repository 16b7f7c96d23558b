#include "process_view.h"

#include <elf.h>
#include <fcntl.h>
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

namespace {

// The instruction sets whose number of `read` the tests know. A program
// numbers its system calls by its own, which need not be the tests': a
// 32-bit build of the tests starts 64-bit programs such as /bin/cat.
enum class instruction_set : std::uint8_t { x86_64, i386, aarch64, other };

// The instruction set of the program process `pid` runs now, from the ELF
// header of its executable: its class and machine.
instruction_set instruction_set_of(pid_t pid) {
  constexpr std::size_t header_size = offsetof(Elf32_Ehdr, e_machine) + sizeof(Elf32_Half);
  static_assert(offsetof(Elf32_Ehdr, e_machine) == offsetof(Elf64_Ehdr, e_machine));
  const file_start header = read_start(proc_path(pid, "exe"), header_size);
  if (header.failed_call != nullptr || header.text.size() < header_size ||
      header.text.compare(0, SELFMAG, ELFMAG) != 0) {
    return instruction_set::other;
  }
  const auto byte = [&header](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(header.text[at]));
  };
  constexpr std::size_t machine_at = offsetof(Elf32_Ehdr, e_machine);
  const std::uint32_t machine = byte(EI_DATA) == ELFDATA2MSB
                                    ? (byte(machine_at) << 8U) | byte(machine_at + 1)
                                    : (byte(machine_at + 1) << 8U) | byte(machine_at);
  const std::uint32_t elf_class = byte(EI_CLASS);
  if (machine == EM_X86_64 && elf_class == ELFCLASS64) {
    return instruction_set::x86_64;
  }
  if (machine == EM_386 && elf_class == ELFCLASS32) {
    return instruction_set::i386;
  }
  if (machine == EM_AARCH64 && elf_class == ELFCLASS64) {
    return instruction_set::aarch64;
  }
  return instruction_set::other;
}

// The number of `read` on `set`, in the order of instruction_set; -1 for an
// instruction set the tests do not know, which no number shown matches.
std::int64_t read_number(instruction_set set) {
  constexpr std::array<std::int64_t, 4> numbers = {0, 3, 63, -1};
  return numbers.at(static_cast<std::size_t>(set));
}

}  // namespace

bool is_read_call(pid_t pid, std::int64_t number) {
  return number >= 0 && number == read_number(instruction_set_of(pid));
}

std::optional<system_call_state> system_call_of(pid_t pid) {
  const file_start start = read_start(proc_path(pid, "syscall"), 64);
  if (start.failed_call != nullptr) {
    return std::nullopt;
  }
  const std::string_view text = start.text;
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
  constexpr std::string_view hex_prefix = " 0x";
  const std::string_view rest(after_number, static_cast<std::size_t>(end - after_number));
  if (rest.substr(0, hex_prefix.size()) == hex_prefix) {
    std::from_chars(rest.data() + hex_prefix.size(), end, state.first_argument, 16);
  }
  return state;
}

char state_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  const std::size_t close = stat.text.rfind(')');
  if (stat.failed_call != nullptr || close == std::string::npos || close + 2 >= stat.text.size()) {
    return 0;
  }
  return stat.text[close + 2];
}

pid_t parent_of(pid_t pid) {
  const file_start stat = read_start(proc_path(pid, "stat"), 4096);
  const std::size_t close = stat.text.rfind(')');
  if (stat.failed_call != nullptr || close == std::string::npos) {
    return 0;
  }
  // After the name: the state, then the parent.
  const std::string_view after(stat.text.data() + close + 1, stat.text.size() - close - 1);
  const std::size_t parent_at = after.find_first_of("0123456789");
  pid_t parent = 0;
  if (parent_at != std::string_view::npos) {
    std::from_chars(after.data() + parent_at, after.data() + after.size(), parent);
  }
  return parent;
}
