#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, one after the other, each on a scratch
# copy of its seeds and saved regression inputs, so the repository's corpus stays as it is.
#
# Usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
#   BUILD_DIR           a build configured with BUILD_FUZZERS=ON (the fuzz preset) and built;
#                       nothing is built here
#   SECONDS_PER_TARGET  how long each target runs; 60 when not given
#   TARGET              short names (duel_rules, duel_program, animals); every built one when
#                       none is given
# Environment:
#   FUZZ_OUT            where logs and findings go; BUILD_DIR/fuzz-findings when not set
#   FUZZ_ARGS           more libFuzzer flags, e.g. "-jobs=8 -workers=8" for a longer run
#
# Prints one summary line per target with its execution count. Exits with status 1 when any
# target found a fault; the input that shows it stays in FUZZ_OUT/<target>/ and its log beside
# it. To keep such an input as a regression test, copy it to fuzz/regressions/<target>/.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ $# -lt 1 ]; then
  sed -n '5,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
out=${FUZZ_OUT:-$build/fuzz-findings}
mkdir -p "$out"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for short in duel_rules duel_program animals; do
    if [ -x "$build/fuzz/${short}_fuzzer" ]; then
      targets+=("$short")
    fi
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target in $build/fuzz; configure with -DBUILD_FUZZERS=ON and build" >&2
  exit 2
fi

# Inputs the whole duel reads per game: room for several 1023-character pieces.
declare -A max_len=([duel_rules]=4096 [duel_program]=8192 [animals]=4096)

failed=0
for short in "${targets[@]}"; do
  binary="$build/fuzz/${short}_fuzzer"
  if [ ! -x "$binary" ]; then
    echo "fuzz $short: not built ($binary)" >&2
    failed=1
    continue
  fi
  findings="$out/$short"
  log="$out/$short.log"
  mkdir -p "$findings"
  rm -f "$findings"/fuzz-*.log
  scratch=$(mktemp -d)
  # The build makes the seeds and the dictionary that list the game's commands from its table.
  made="$build/fuzz/command_lists"
  for kept in "$here/corpus/$short" "$made/corpus/$short" "$here/regressions/$short"; do
    if [ -d "$kept" ]; then
      cp -r "$kept/." "$scratch/"
    fi
  done
  dict=()
  if [ -f "$made/$short.dict" ]; then
    dict=("-dict=$made/$short.dict")
  elif [ -f "$here/$short.dict" ]; then
    dict=("-dict=$here/$short.dict")
  fi
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of flags
  (cd "$findings" && "$binary" "$scratch" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="${max_len[$short]:-4096}" -print_final_stats=1 \
      -artifact_prefix="$findings/" ${FUZZ_ARGS:-}) >"$log" 2>&1
  status=$?
  # With -jobs, each worker writes its own log and its own count.
  runs=$(cat "$log" "$findings"/fuzz-*.log 2>/dev/null |
    sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  corpus=$(find "$scratch" -type f | wc -l)
  replay="$build/fuzz/duel_program_replay"
  if [ $status -eq 0 ] && [ "$short" = duel_program ] && [ -x "$replay" ]; then
    # Every input the fuzzer kept, played once more through the built program itself.
    find "$scratch" -type f -print0 |
      xargs -0 "$replay" "$build/duel/duel" >>"$log" 2>&1
    status=$?
  fi
  if [ $status -eq 0 ]; then
    echo "fuzz $short: $runs executions in ${seconds} s, corpus $corpus inputs, no fault"
  else
    kept=$(find "$findings" -maxdepth 1 -type f -name '*-*' | tr '\n' ' ')
    echo "fuzz $short: FAULT after $runs executions; inputs kept: ${kept:-none}; log: $log"
    tail -n 40 "$log" >&2
    failed=1
  fi
  rm -rf "$scratch"
done
exit $failed
