#!/usr/bin/env python3
"""Whole-program benchmark of duel.

Usage: bench/game_benchmark.py [BUILD_DIR] [--repeat N]

BUILD_DIR is a build of this repository that holds duel/duel and
bench/peak_rss (the `bench` preset builds both into build/bench, the default).

Every game played here is the villager stepping back forever: "s-" takes her
from Near to Far, the demon chases her back to Near, and since the demon only
attacks at Close, nobody is ever hurt. Every turn writes the same bytes.

Prints, each next to its goal, figures measured in this one run:
  - turns per second of a 1,000,000-turn game, output to /dev/null;
  - that game's time over the time `cat` needs to write the same output bytes
    to /dev/null (best of --repeat runs each, interleaved);
  - instructions per turn under callgrind: a 10,000-turn game minus start-up
    (empty input), with the functions that the instructions go to;
  - peak resident memory on empty input and on a single line of a gigabyte with
    no line end, made of 1023-byte pieces that each start with "s-" and a zero
    byte (the zero byte ends the command, so each piece is one more step back).
    The line is streamed through a pipe, never stored.
Nothing here passes or fails: the goals are for people to read.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TURNS = 1_000_000
CALLGRIND_TURNS = 10_000
STEP_BACK = b"s-\n"
PIECE = 1023  # characters the game takes in one read
GIGABYTE = 10**9  # its last piece, 109 bytes, still starts with "s-" and a zero byte
TIMEOUT = 300  # seconds, for any single run

GOAL_INSTRUCTIONS = 2000
GOAL_CAT_RATIO = 4.0
GOAL_RSS_KIB = 1024


def parse_arguments():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=root / "build" / "bench", type=Path,
                        help="build folder holding duel/duel and bench/peak_rss")
    parser.add_argument("--repeat", type=int, default=5,
                        help="runs of each timed program; the best one counts")
    arguments = parser.parse_args()
    for program in ("duel/duel", "bench/peak_rss"):
        if not (arguments.build / program).is_file():
            parser.error(f"{arguments.build / program} not found; build the bench preset first")
    if arguments.repeat < 1:
        parser.error("--repeat must be at least 1")
    return arguments


def run_to(program, stdin_path, stdout_path):
    """Runs `program` on a file, output to a file; returns the wall time."""
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
        start = time.perf_counter()
        subprocess.run(program, stdin=stdin, stdout=stdout, check=True, timeout=TIMEOUT)
        return time.perf_counter() - start


def time_against_cat(duel, work, repeat):
    moves = work / "moves.txt"
    moves.write_bytes(STEP_BACK * TURNS)
    screen = work / "screen.out"
    run_to([duel], moves, screen)  # the exact bytes duel writes, for cat
    duel_times, cat_times = [], []
    for _ in range(repeat):
        duel_times.append(run_to([duel], moves, os.devnull))
        cat_times.append(run_to(["cat", str(screen)], os.devnull, os.devnull))
    output_bytes = screen.stat().st_size
    screen.unlink()
    return min(duel_times), min(cat_times), output_bytes


def callgrind(duel, moves, work, name):
    """Runs duel under callgrind; returns the total instructions and, by function,
    the self and the inclusive instructions."""
    out = work / f"callgrind.{name}"
    with open(moves, "rb") as stdin:
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", duel],
                       stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, timeout=TIMEOUT)
    total = None
    for line in out.read_text().splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            total = int(line.split()[1])
    return total, annotate(out, "no"), annotate(out, "yes")


def annotate(out, inclusive):
    """{function: instructions} from callgrind_annotate, self or inclusive cost."""
    annotated = subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}",
                                "--threshold=100", "--auto=no", out],
                               capture_output=True, text=True, check=True,
                               timeout=TIMEOUT).stdout
    functions = {}
    for line in annotated.splitlines():
        found = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(.*)$", line)
        if found and "PROGRAM TOTALS" not in found.group(2):
            key = short_function_name(found.group(2))
            functions[key] = functions.get(key, 0) + int(found.group(1).replace(",", ""))
    return functions


def short_function_name(location):
    """'file:function [object]' -> 'function', template arguments folded, the
    parameter list dropped; the object, when known, is kept apart."""
    location = re.sub(r" \[/[^\]]*\]$", "", location)
    if location.startswith("???:"):
        location = location[4:]
    elif re.match(r"[^ (<]*:[^:]", location):
        location = location.split(":", 1)[1]
    # The panels' write_parts instances differ only in their template
    # arguments: say how many parts each one assembles instead.
    folded = ""
    depth = 0
    parts = 1
    for character in location:
        if character == "<":
            depth += 1
            if depth == 1:
                parts = 1
                continue
        elif character == ">":
            depth -= 1
            if depth == 0:
                folded += f"<{parts} parts>"
                continue
        elif character == "," and depth == 1:
            parts += 1
        if depth == 0:
            folded += character
    return re.sub(r"\((?:[^()]|\([^()]*\))*\)(?=( \[clone [^\]]*\])?$)", "()", folded)


def instructions_per_turn(duel, work):
    empty = work / "empty.txt"
    empty.write_bytes(b"")
    moves = work / "moves-10k.txt"
    moves.write_bytes(STEP_BACK * CALLGRIND_TURNS)
    start_total, start_self, start_inclusive = callgrind(duel, empty, work, "empty")
    game_total, game_self, game_inclusive = callgrind(duel, moves, work, "game")

    def per_turn(game, start):
        return {name: (count - start.get(name, 0)) / CALLGRIND_TURNS
                for name, count in game.items()}

    return ((game_total - start_total) / CALLGRIND_TURNS, per_turn(game_self, start_self),
            per_turn(game_inclusive, start_inclusive))


def gigabyte_line(write):
    """Writes the gigabyte line: 1023-byte pieces "s-", NUL, filler; no line end."""
    piece = b"s-\0" + b"x" * (PIECE - 3)
    block = piece * 1024
    left = GIGABYTE
    while left >= len(block):
        write(block)
        left -= len(block)
    write((piece * (left // PIECE + 1))[:left])


def peak_rss(peak_rss_program, duel, feed):
    """Runs duel under peak_rss with `feed` streamed into its input; returns
    (peak KiB, floor KiB, output bytes)."""
    process = subprocess.Popen([peak_rss_program, duel], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    counted = [0]

    def drain():
        while chunk := process.stdout.read(1 << 16):
            counted[0] += len(chunk)

    def fill():
        try:
            feed(process.stdin.write)
        except BrokenPipeError:
            pass
        finally:
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass

    threads = [threading.Thread(target=drain), threading.Thread(target=fill)]
    for thread in threads:
        thread.start()
    errors = process.stderr.read().decode()
    process.wait(timeout=TIMEOUT)
    for thread in threads:
        thread.join(timeout=TIMEOUT)
    figures = dict(re.findall(r"^(peak_rss\w*) (-?\d+)$", errors, re.MULTILINE))
    if process.returncode != 0 or "peak_rss_kib" not in figures:
        sys.exit(f"duel failed under peak_rss (status {process.returncode}): {errors}")
    return int(figures["peak_rss_kib"]), int(figures["peak_rss_floor_kib"]), counted[0]


def verdict(met):
    return "goal met" if met else "goal NOT met"


def main():
    arguments = parse_arguments()
    duel = str((arguments.build / "duel" / "duel").resolve())
    peak_rss_program = str((arguments.build / "bench" / "peak_rss").resolve())
    for tool in ("valgrind", "callgrind_annotate", "cat"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (Debian package valgrind or coreutils)")

    with tempfile.TemporaryDirectory(prefix="duel-bench-") as folder:
        work = Path(folder)
        print(f"duel: {duel}")

        duel_time, cat_time, output_bytes = time_against_cat(duel, work, arguments.repeat)
        ratio = duel_time / cat_time
        print(f"\n{TURNS:,} turns of stepping back, output to /dev/null "
              f"(best of {arguments.repeat}):")
        print(f"  duel: {duel_time:.3f} s, {TURNS / duel_time:,.0f} turns per second, "
              f"{output_bytes:,} bytes written")
        print(f"  cat of the same bytes: {cat_time:.3f} s")
        print(f"  duel / cat = {ratio:.2f}   "
              f"(goal <= {GOAL_CAT_RATIO:.0f}: {verdict(ratio <= GOAL_CAT_RATIO)})")

        per_turn, self_cost, inclusive_cost = instructions_per_turn(duel, work)
        print(f"\ncallgrind, {CALLGRIND_TURNS:,}-turn game minus start-up:")
        print(f"  {per_turn:,.0f} instructions per turn   "
              f"(goal <= {GOAL_INSTRUCTIONS:,}: {verdict(per_turn <= GOAL_INSTRUCTIONS)})")
        print("  where they go, per turn: self cost, and inclusive cost (with callees)")
        for name, count in sorted(self_cost.items(), key=lambda item: -item[1]):
            if count >= 1:
                print(f"    {count:8,.1f}  {100 * count / per_turn:5.1f}%  "
                      f"{inclusive_cost.get(name, count):8,.1f}  {name}")

        empty_rss, floor, empty_bytes = peak_rss(peak_rss_program, duel, lambda write: None)
        line_rss, _, line_bytes = peak_rss(peak_rss_program, duel, gigabyte_line)
        pieces = -(-GIGABYTE // PIECE)
        per_turn_bytes = (output_bytes - empty_bytes) / TURNS
        turns_played = (line_bytes - empty_bytes) / per_turn_bytes
        growth = line_rss - empty_rss
        print("\npeak resident memory (floor of the measurement: "
              f"{floor:,} KiB, the static starter's own):")
        print(f"  empty input: {empty_rss:,} KiB")
        print(f"  one line of {GIGABYTE:,} bytes, no line end: {line_rss:,} KiB, "
              f"{turns_played:,.0f} turns played of {pieces:,} pieces")
        print(f"  difference: {growth:+,} KiB   (goal within {GOAL_RSS_KIB:,} KiB: "
              f"{verdict(abs(growth) <= GOAL_RSS_KIB)})")
        if round(turns_played) != pieces:
            print("  warning: the fight did not last the whole line")


if __name__ == "__main__":
    main()
