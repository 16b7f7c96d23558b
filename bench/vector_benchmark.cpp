// The animal vector under Google Benchmark:
//   - vector_append of N animals against std::vector<animal*>::push_back, both
//     growing from empty and released at the end of each iteration, for N from
//     10^3 to 10^7, registered side by side so that each pair runs back to back;
//   - vector_destroy of a vector of N animals, to show that it costs the same
//     for every entry.
// After Google Benchmark's own table comes a summary measured in the same run:
// append/push_back per N, and the destroy cost per entry per N.
//
// free_animal writes each species twice on standard output, so the benchmark
// points standard output at /dev/null and writes its report to a copy of the
// original one.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <unistd.h>
#include <vector>

#include "animals.h"
#include "vector.h"

namespace {

// ===== The animals appended ===========================================

// Appending stores a pointer and never looks behind it, so the append
// benchmarks cycle through a small pool of real animals made once: they time
// the append, not the making of records.
constexpr std::size_t pool_size = 4096;  // a power of two, for the cycling mask
std::array<animal*, pool_size> pool{};

animal* make_animal() {
  fish* const trout = fish_init("Trout", 10, 30, 1);
  if (trout == nullptr) {
    return nullptr;
  }
  animal* const made = animal_from_fish("brown", trout);
  if (made == nullptr) {
    free_fish(trout);
  }
  return made;
}

bool make_pool() {
  for (animal*& entry : pool) {
    entry = make_animal();
    if (entry == nullptr) {
      return false;
    }
  }
  return true;
}

void release_pool() {
  for (animal*& entry : pool) {
    free_animal(entry);
    entry = nullptr;
  }
}

// ===== The benchmarks =================================================

void vector_append_benchmark(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    vector* const v = vector_init(0);
    if (v == nullptr) {
      state.SkipWithError("vector_init failed");
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (vector_append(v, pool[i & (pool_size - 1)]) == nullptr) {
        state.SkipWithError("vector_append failed");
        break;
      }
    }
    benchmark::DoNotOptimize(v->animal);
    benchmark::ClobberMemory();
    // The entries are the pool's: empty the vector so that destroying it
    // releases only its own array and record, as std::vector's destructor
    // releases only its array.
    v->size = 0;
    vector_destroy(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void push_back_benchmark(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<animal*> entries;
    for (std::size_t i = 0; i < count; ++i) {
      entries.push_back(pool[i & (pool_size - 1)]);
    }
    benchmark::DoNotOptimize(entries.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times vector_destroy alone: the N animals are made and appended outside the
// timed part of each iteration.
void vector_destroy_benchmark(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    vector* v = vector_init(count);
    for (std::size_t i = 0; v != nullptr && i < count; ++i) {
      animal* const made = make_animal();
      if (made == nullptr || vector_append(v, made) == nullptr) {
        free_animal(made);
        vector_destroy(v);
        v = nullptr;
      }
    }
    if (v == nullptr) {
      state.SkipWithError("out of memory while making the animals");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    vector_destroy(v);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(taken.count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr std::int64_t smallest = 1'000;
constexpr std::int64_t largest = 10'000'000;

void register_benchmarks() {
  for (std::int64_t count = smallest; count <= largest; count *= 10) {
    benchmark::RegisterBenchmark("vector_append", vector_append_benchmark)->Arg(count);
    benchmark::RegisterBenchmark("push_back", push_back_benchmark)->Arg(count);
  }
  for (std::int64_t count = smallest; count <= largest; count *= 10) {
    benchmark::RegisterBenchmark("vector_destroy", vector_destroy_benchmark)
        ->Arg(count)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// ===== The report =====================================================

// An output stream buffer that writes straight to a file descriptor.
class descriptor_buffer : public std::streambuf {
 public:
  explicit descriptor_buffer(int descriptor) : descriptor_(descriptor) {}

 protected:
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      return traits_type::not_eof(character);
    }
    const char byte = traits_type::to_char_type(character);
    return write_all(&byte, 1) ? character : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return write_all(text, static_cast<std::size_t>(count)) ? count : 0;
  }

 private:
  bool write_all(const char* text, std::size_t count) const {
    while (count > 0) {
      const ssize_t written = ::write(descriptor_, text, count);
      if (written <= 0) {
        return false;
      }
      text += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int descriptor_;  // where the report goes
};

// Google Benchmark's console table, and then the summary of this run: for
// each benchmark and size, the fastest per-entry time over its repetitions, or
// the median when only aggregates are reported.
class summary_reporter : public benchmark::ConsoleReporter {
 public:
  summary_reporter() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) {
        continue;
      }
      const bool repetition = run.run_type == Run::RT_Iteration;
      if (!repetition && run.aggregate_name != "median") {
        continue;
      }
      const std::int64_t count = std::stoll(run.run_name.args);
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const double per_entry = 1e9 * seconds / static_cast<double>(count);
      double& kept = (repetition ? fastest_ : median_)[run.run_name.function_name][count];
      if (kept == 0 || per_entry < kept) {
        kept = per_entry;
      }
    }
  }

  void Finalize() override {
    for (const auto& [name, sizes] : median_) {
      for (const auto& [count, per_entry] : sizes) {
        fastest_[name].emplace(count, per_entry);  // where no repetition was reported
      }
    }
    std::ostream& out = GetOutputStream();
    char line[160];
    out << "\nSummary of this run (ns per entry):\n";
    out << "         N  vector_append  push_back  append/push_back (goal <= 1.10)\n";
    for (const auto& [count, append] : fastest_["vector_append"]) {
      const double push_back = fastest_["push_back"][count];
      std::snprintf(line, sizeof line, "%10lld  %13.3f  %9.3f  %5.2f%s\n",
                    static_cast<long long>(count), append, push_back,
                    push_back > 0 ? append / push_back : 0.0,
                    push_back > 0 && append / push_back <= 1.10 ? "" : "  over the goal");
      out << line;
    }
    out << "\n         N  vector_destroy  relative to the smallest N (1.00 = linear)\n";
    const std::map<std::int64_t, double>& destroy = fastest_["vector_destroy"];
    for (const auto& [count, per_entry] : destroy) {
      std::snprintf(line, sizeof line, "%10lld  %14.2f  %5.2f\n", static_cast<long long>(count),
                    per_entry, per_entry / destroy.begin()->second);
      out << line;
    }
    out.flush();
  }

 private:
  // benchmark, then N, then ns per entry: the fastest repetition, the median
  std::map<std::string, std::map<std::int64_t, double>> fastest_;
  std::map<std::string, std::map<std::int64_t, double>> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  // The report goes to a copy of standard output; the animals' species lines
  // go to /dev/null.
  const int report_descriptor = ::dup(STDOUT_FILENO);
  const int null_descriptor = ::open("/dev/null", O_WRONLY);
  if (report_descriptor < 0 || null_descriptor < 0 ||
      ::dup2(null_descriptor, STDOUT_FILENO) < 0) {
    std::perror("vector_benchmark: standard output");
    return 1;
  }
  ::close(null_descriptor);
  descriptor_buffer report_buffer(report_descriptor);
  std::ostream report(&report_buffer);

  if (!make_pool()) {
    release_pool();
    std::fputs("vector_benchmark: out of memory\n", stderr);
    return 1;
  }
  register_benchmarks();
  summary_reporter reporter;
  reporter.SetOutputStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  release_pool();
  std::fflush(stdout);
  ::close(report_descriptor);
  return 0;
}
