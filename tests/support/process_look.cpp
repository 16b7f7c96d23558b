// Tells the live test what process <pid> is doing, by process_view's rules,
// so that the Python test and the C++ tests decide "waits for input" the same
// way. It answers one line on standard output for each line on standard
// input, until its input ends:
//   sent <n>  n more bytes were sent to the process (0 for the end of its
//             input); no answer
//   look      "waiting <read|poll> <write calls> <wchan>" when the process is
//             asleep on its standard input in a new wait (see wait_record),
//             its counts the same before and after; else "not <state>"
//   state     its state letter, or "-" once it has gone
//   doing     its state letter, its system call and first argument, and the
//             kernel's name for its wait, or "-" once it has gone
//   readable  "ok" when its exe, syscall, stat and io can be read, or
//             which one cannot and why
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "process_view.h"

namespace {

std::string state_text(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 ? "-" : std::string(1, state);
}

std::string look(pid_t pid, wait_record& record) {
  // The live test's ends of the game's input are in another process: the
  // game's input is not compared with them.
  const std::optional<input_wait_seen> seen = new_input_wait(pid, -1, record);
  if (!seen) {
    return "not " + state_text(pid);
  }
  return std::string("waiting ") + (seen->wait == input_wait::in_read ? "read " : "poll ") +
         std::to_string(seen->counts.write_calls) + " " + wait_channel_of(pid);
}

std::string doing(pid_t pid) {
  const std::string state = state_text(pid);
  const std::optional<system_call_state> call = system_call_of(pid);
  if (state == "-" || !call) {
    return "-";
  }
  if (call->running) {
    return state + " running";
  }
  return state + " " + std::to_string(call->number) + " " + std::to_string(call->first_argument) +
         " " + wait_channel_of(pid);
}

std::string readable(pid_t pid) {
  for (const char* const name : {"exe", "syscall", "stat", "io"}) {
    const std::string path = proc_path(pid, name);
    const file_start start = read_start(path, 64);
    if (start.failed_call != nullptr) {
      return path + " cannot be read (" + std::strerror(start.error) + ")";
    }
  }
  if (!io_of(pid)) {
    return proc_path(pid, "io") + " counts no reads and writes (rchar, syscr, syscw)";
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: process_look PID\n";
    return 2;
  }
  const auto pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  wait_record record;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("sent ", 0) == 0) {
      record.sent(std::strtoull(line.c_str() + 5, nullptr, 10));
      continue;
    }
    if (line == "look") {
      std::cout << look(pid, record);
    } else if (line == "state") {
      std::cout << state_text(pid);
    } else if (line == "doing") {
      std::cout << doing(pid);
    } else if (line == "readable") {
      std::cout << readable(pid);
    } else {
      std::cout << "unknown request: " << line;
    }
    std::cout << std::endl;
  }
  return 0;
}
