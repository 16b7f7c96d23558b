// peak_rss PROGRAM [ARGUMENT...]: runs PROGRAM with this process's standard
// input and output, waits for it, and writes one line "peak_rss_kib N" to
// standard error, N being the program's peak resident memory in KiB. The exit
// status is the program's (1 if it could not be started or was killed).
//
// Why a separate, statically linked program: Linux keeps the peak resident
// memory of the process image that calls exec as a floor of the new image's
// peak. A program started straight from Python (or any large process) would
// report Python's peak, not its own. Started from this small static process,
// the floor is this process's peak, a few hundred KiB, which it also reports
// (peak_rss_floor_kib).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This process's own peak, from /proc: getrusage would report the peak of the
// process that started this one, for the reason above. -1 when unreadable.
long own_peak_kib() {
  std::FILE* const status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return -1;
  }
  long peak = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) {
      break;
    }
  }
  std::fclose(status);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: peak_rss PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "peak_rss: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "peak_rss: %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "peak_rss: wait4: %s\n", std::strerror(errno));
      return 1;
    }
  }
  std::fprintf(stderr, "peak_rss_kib %ld\npeak_rss_floor_kib %ld\n", usage.ru_maxrss,
               own_peak_kib());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
