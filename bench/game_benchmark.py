#!/usr/bin/env python3
"""Whole-program benchmark of duel.

Usage: bench/game_benchmark.py [BUILD_DIR] [--repeat N] [--instructions]

BUILD_DIR is a build of this repository that holds duel/duel and
bench/peak_rss (the `bench` preset builds both into build/bench, the default).
Needs valgrind and cat; strace too for the count of write calls, which is
left out, with a note, when strace is missing or cannot trace here.

Every game played here is the villager stepping back forever: "s-" takes her
from Near to Far, the demon chases her back to Near, and since the demon only
attacks at Close, nobody is ever hurt. Every turn writes the same bytes.

Prints, each next to its goal, figures measured in this one run:
  - turns per second of a 1,000,000-turn game, output to /dev/null;
  - that game's time over the time `cat` needs to write the same output bytes
    to /dev/null (best of --repeat runs each, interleaved);
  - the same game with its output into a pipe read by `cat` writing to
    /dev/null, over `cat` of the same bytes into a pipe into `cat` to
    /dev/null (best of --repeat runs each, interleaved);
  - 2,000 round trips through two pipes as a program playing the game sees
    them: each "s-" is sent only once the whole screen before it (the start
    screen, or a turn's screen up to its prompt) has arrived; over `cat`
    echoing the same lines, each sent once the one before is back. Both are
    driven by the same code, on raw descriptors, in this one process: the
    totals, microseconds per round trip and their ratio (best of --repeat);
  - the write calls of a 10,000-turn game read from a file, and from a pipe
    that `cat` fills from that file, output into a pipe read by `cat`,
    counted by strace: about one a 4 KiB buffer, some 950;
  - instructions per turn under callgrind: a 10,000-turn game minus start-up
    (empty input), with the functions that the instructions go to, for the
    game as each installed compiler builds it: g++ in BUILD_DIR, and clang++
    through the bench-clang preset, configured and built here when needed
    (--instructions prints these counts alone);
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
ROUND_TRIPS = 2_000
STRACE_TURNS = 10_000
WRITE_CALLS_REFERENCE = 950  # 10,000 screens of 390 bytes in 4 KiB writes
STEP_BACK = b"s-\n"
LONGEST_COMMAND = 1023  # the most characters one command takes: a longer line is played in pieces
GIGABYTE = 10**9  # its last piece, 109 bytes, still starts with "s-" and a zero byte
TIMEOUT = 300  # seconds, for any single run

GOAL_INSTRUCTIONS = 1500
GOAL_WRITE_CALLS_FILE = 953  # 10,000-turn game read from a file
GOAL_WRITE_CALLS_PIPE = 963  # the same from a pipe: a few more, where its input ran dry
GOAL_CAT_RATIO = 4.0
GOAL_PIPE_RATIO = 4.0  # the same comparison, a pipe where /dev/null was
GOAL_ROUND_TRIP_RATIO = 1.5
GOAL_RSS_KIB = 1024


def parse_arguments():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default=root / "build" / "bench", type=Path,
                        help="build folder holding duel/duel and bench/peak_rss")
    parser.add_argument("--repeat", type=int, default=5,
                        help="runs of each timed program; the best one counts")
    parser.add_argument("--instructions", action="store_true",
                        help="print only the instructions per turn, for each compiler")
    arguments = parser.parse_args()
    arguments.root = root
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


def run_into_cat(program, stdin_path):
    """Runs `program` on a file, its output into a pipe read by `cat` writing to
    /dev/null; returns the wall time, from the start of both to the end of both."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        writer = subprocess.Popen(program, stdin=stdin, stdout=subprocess.PIPE)
        reader = subprocess.Popen(["cat"], stdin=writer.stdout, stdout=sink)
        writer.stdout.close()  # cat holds the reading end alone, and sees it end
        try:
            writer.wait(timeout=TIMEOUT)
            reader.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            writer.kill()
            reader.kill()
            writer.wait()
            reader.wait()
            raise
        elapsed = time.perf_counter() - start
    for process, name in ((writer, program), (reader, ["cat"])):
        if process.returncode != 0:
            raise subprocess.CalledProcessError(process.returncode, name)
    return elapsed


def write_moves(work, turns):
    """A file of `turns` steps back; returns its path."""
    moves = work / f"moves-{turns}.txt"
    moves.write_bytes(STEP_BACK * turns)
    return moves


def scripted_game(duel, work):
    """The moves of the timed game, and the exact bytes duel writes for them,
    for cat to write in its place."""
    moves = write_moves(work, TURNS)
    screen = work / "screen.out"
    run_to([duel], moves, screen)
    return moves, screen


def time_against_cat(duel, moves, screen, repeat):
    duel_times, cat_times = [], []
    for _ in range(repeat):
        duel_times.append(run_to([duel], moves, os.devnull))
        cat_times.append(run_to(["cat", str(screen)], os.devnull, os.devnull))
    return min(duel_times), min(cat_times)


def time_through_pipe(duel, moves, screen, repeat):
    """duel | cat against cat | cat of the same bytes: a pipe at the end costs
    duel more, since it writes a 4 KiB buffer at a time and cat far more."""
    duel_times, cat_times = [], []
    for _ in range(repeat):
        duel_times.append(run_into_cat([duel], moves))
        cat_times.append(run_into_cat(["cat", str(screen)], os.devnull))
    return min(duel_times), min(cat_times)


def screen_sizes(duel, work):
    """Bytes of the start screen and of one turn's screen, from scripted games
    of no move, one and two: the round trips wait for exactly that many."""
    screens = []
    for turns in (0, 1, 2):
        out = work / f"screen-{turns}.out"
        run_to([duel], write_moves(work, turns), out)
        screens.append(out.read_bytes())
        out.unlink()
    start = len(screens[0])
    turn = len(screens[1]) - start
    if (not screens[1].endswith(b"> ") or len(screens[2]) != start + 2 * turn
            or screens[2][start + turn:] != screens[1][start:]):
        sys.exit("duel: a step back does not answer with the same screen, prompt last, "
                 "every turn; the round trips cannot know when a screen is whole")
    return start, turn


def receive(descriptor, count):
    """Reads exactly `count` bytes, however many reads they come in; never one
    more, so that whatever is left over shows up at the end."""
    while count > 0:
        chunk = os.read(descriptor, count)
        if not chunk:
            raise EOFError(f"output ended with {count:,} bytes of a screen still to come: "
                           f"the program ended, or was stopped after {TIMEOUT} s")
        count -= len(chunk)


def round_trips(program, first, answer):
    """Starts `program` on two pipes, waits for its first `first` bytes, then
    ROUND_TRIPS times sends a step back and waits for the `answer` bytes it
    brings back. Returns the time from the first move sent to the last answer
    whole. Raw descriptors both ways: nothing is buffered on this side."""
    process = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               bufsize=0)
    # A screen that never comes would block a read for ever: past the time
    # any single run may take, the program goes, and the read sees the end.
    watchdog = threading.Timer(TIMEOUT, process.kill)
    watchdog.start()
    to_program = process.stdin.fileno()
    from_program = process.stdout.fileno()
    try:
        receive(from_program, first)
        start = time.perf_counter()
        for _ in range(ROUND_TRIPS):
            os.write(to_program, STEP_BACK)
            receive(from_program, answer)
        elapsed = time.perf_counter() - start
        process.stdin.close()
        left_over = process.stdout.read()
        process.stdout.close()
        process.wait(timeout=TIMEOUT)
    except BaseException:
        process.kill()
        process.wait(timeout=TIMEOUT)
        raise
    finally:
        watchdog.cancel()
    if process.returncode != 0 or left_over:
        sys.exit(f"{program[0]}: status {process.returncode}, {len(left_over):,} bytes "
                 "after the last answer; the screens were not the size measured")
    return elapsed


def time_round_trips(duel, start_bytes, turn_bytes, repeat):
    """duel played move by move through two pipes, against cat echoing the
    same lines the same way; best totals of each."""
    duel_times, cat_times = [], []
    for _ in range(repeat):
        duel_times.append(round_trips([duel], start_bytes, turn_bytes))
        cat_times.append(round_trips(["cat"], 0, len(STEP_BACK)))
    return min(duel_times), min(cat_times)


def count_write_calls(duel, work, from_a_pipe):
    """duel's write calls on a game read from a file, or from a pipe that `cat`
    fills from that file, with its output into a pipe, as strace counts them:
    (calls, None), or (None, why they were not counted)."""
    if shutil.which("strace") is None:
        return None, "strace not found (Debian package strace)"
    moves = write_moves(work, STRACE_TURNS)
    summary = work / "strace.txt"
    traced = ["strace", "-c", "-e", "trace=write", "-o", str(summary), duel]
    if from_a_pipe:
        # strace traces duel alone, not the cat that fills its input.
        program, stdin = ["sh", "-c", 'cat "$0" | "$@"', str(moves), *traced], os.devnull
    else:
        program, stdin = traced, moves
    try:
        run_into_cat(program, stdin)
    except subprocess.CalledProcessError as error:
        return None, f"strace failed here (status {error.returncode})"
    for line in summary.read_text().splitlines():
        fields = line.split()
        # % time, seconds, usecs/call, calls, errors (blank when none), syscall
        if len(fields) >= 5 and fields[-1] == "write":
            return int(fields[3]), None
    return None, "strace counted no write call"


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
    """'file:function [object]' -> 'function', with its template arguments and
    without its return type or parameter list; a clone's suffix is kept."""
    location = re.sub(r" \[/[^\]]*\]$", "", location)
    if location.startswith("???:"):
        location = location[4:]
    elif re.match(r"[^ (<]*:[^:]", location):
        location = location.split(":", 1)[1]
    clone = re.search(r" \[clone [^\]]*\]$", location)
    if clone:
        location = location[:clone.start()]
    # The name ends where its parameter list, the last parenthesis at the top
    # level, begins; a return type, such as to_chars's enable_if<...>::type,
    # ends at the last blank at the top level before it.
    depth = 0
    name_start = 0
    name_end = len(location)
    for at, character in enumerate(location):
        if character in "<(":
            if character == "(" and depth == 0:
                name_end = at
            depth += 1
        elif character in ">)":
            depth -= 1
        elif character == " " and depth == 0 and at < name_end:
            name_start = at + 1
    name = location[name_start:name_end]
    return name + ("()" if name_end < len(location) else "") + (clone.group(0) if clone else "")


def instructions_per_turn(duel, work):
    empty = work / "empty.txt"
    empty.write_bytes(b"")
    moves = write_moves(work, CALLGRIND_TURNS)
    start_total, start_self, start_inclusive = callgrind(duel, empty, work, "empty")
    game_total, game_self, game_inclusive = callgrind(duel, moves, work, "game")

    def per_turn(game, start):
        return {name: (count - start.get(name, 0)) / CALLGRIND_TURNS
                for name, count in game.items()}

    return ((game_total - start_total) / CALLGRIND_TURNS, per_turn(game_self, start_self),
            per_turn(game_inclusive, start_inclusive))


def gigabyte_line(write):
    """Writes the gigabyte line: 1023-byte pieces "s-", NUL, filler; no line end."""
    piece = b"s-\0" + b"x" * (LONGEST_COMMAND - 3)
    block = piece * 1024
    left = GIGABYTE
    while left >= len(block):
        write(block)
        left -= len(block)
    write((piece * (left // LONGEST_COMMAND + 1))[:left])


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


def games_by_compiler(duel, arguments):
    """[(compiler, duel or None, why not)]: BUILD_DIR's game, built by g++, and
    the bench-clang preset's, configured and built now when clang++ is
    installed, so that both compilers are measured in one run."""
    games = [("g++", duel, None)]
    if shutil.which("clang++") is None:
        return games + [("clang++", None, "clang++ is not installed")]
    for command in (["cmake", "--preset", "bench-clang"],
                    ["cmake", "--build", "--preset", "bench-clang", "--target", "duel"]):
        built = subprocess.run(command, cwd=arguments.root, capture_output=True, text=True,
                               timeout=TIMEOUT)
        if built.returncode != 0:
            last = (built.stderr or built.stdout).strip().splitlines()[-1:]
            return games + [("clang++", None, f"{' '.join(command)} failed: {' '.join(last)}")]
    return games + [("clang++", str(arguments.root / "build" / "bench-clang" / "duel" / "duel"),
                     None)]


def print_instructions(duel, arguments, work, alone):
    """Instructions per turn for each compiler's game; with the functions they
    go to unless `alone`."""
    for compiler, game, why_not in games_by_compiler(duel, arguments):
        if game is None:
            print(f"{compiler}: not measured: {why_not}")
            continue
        per_turn, self_cost, inclusive_cost = instructions_per_turn(game, work)
        met = verdict(per_turn <= GOAL_INSTRUCTIONS)
        if alone:
            print(f"{compiler}: {per_turn:,.0f} instructions per turn "
                  f"(goal <= {GOAL_INSTRUCTIONS:,}: {met})")
            continue
        print(f"\ncallgrind, {CALLGRIND_TURNS:,}-turn game minus start-up, built by "
              f"{compiler} ({game}):")
        print(f"  {per_turn:,.0f} instructions per turn   (goal <= {GOAL_INSTRUCTIONS:,}: {met})")
        print("  where they go, per turn: self cost, and inclusive cost (with callees)")
        for name, count in sorted(self_cost.items(), key=lambda item: -item[1]):
            if count >= 1:
                print(f"    {count:8,.1f}  {100 * count / per_turn:5.1f}%  "
                      f"{inclusive_cost.get(name, count):8,.1f}  {name}")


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
        if arguments.instructions:
            print_instructions(duel, arguments, work, alone=True)
            return
        print(f"duel: {duel}")

        moves, screen = scripted_game(duel, work)
        output_bytes = screen.stat().st_size
        duel_time, cat_time = time_against_cat(duel, moves, screen, arguments.repeat)
        piped_time, cat_cat_time = time_through_pipe(duel, moves, screen, arguments.repeat)
        screen.unlink()
        ratio = duel_time / cat_time
        print(f"\n{TURNS:,} turns of stepping back, output to /dev/null "
              f"(best of {arguments.repeat}):")
        print(f"  duel: {duel_time:.3f} s, {TURNS / duel_time:,.0f} turns per second, "
              f"{output_bytes:,} bytes written")
        print(f"  cat of the same bytes: {cat_time:.3f} s")
        print(f"  duel / cat = {ratio:.2f}   "
              f"(goal <= {GOAL_CAT_RATIO:.0f}: {verdict(ratio <= GOAL_CAT_RATIO)})")

        ratio = piped_time / cat_cat_time
        print(f"\n{TURNS:,} turns of stepping back, output into a pipe read by cat "
              f"(best of {arguments.repeat}):")
        print(f"  duel | cat: {piped_time:.3f} s, {TURNS / piped_time:,.0f} turns per second")
        print(f"  cat | cat of the same bytes: {cat_cat_time:.3f} s")
        print(f"  duel | cat / cat | cat = {ratio:.2f}   "
              f"(goal <= {GOAL_PIPE_RATIO:.0f}: {verdict(ratio <= GOAL_PIPE_RATIO)})")

        start_bytes, turn_bytes = screen_sizes(duel, work)
        duel_trips, cat_trips = time_round_trips(duel, start_bytes, turn_bytes,
                                                 arguments.repeat)
        ratio = duel_trips / cat_trips
        print(f"\n{ROUND_TRIPS:,} round trips through two pipes, each move sent once the "
              f"whole screen before it has arrived (best of {arguments.repeat}):")
        print(f"  duel: {duel_trips:.3f} s, {1e6 * duel_trips / ROUND_TRIPS:.1f} microseconds "
              f"per round trip ({start_bytes:,}-byte start screen first, then "
              f"{turn_bytes:,} bytes a turn)")
        print(f"  cat echoing the same lines: {cat_trips:.3f} s, "
              f"{1e6 * cat_trips / ROUND_TRIPS:.1f} microseconds per round trip")
        print(f"  duel / cat = {ratio:.2f}   (goal <= {GOAL_ROUND_TRIP_RATIO}: "
              f"{verdict(ratio <= GOAL_ROUND_TRIP_RATIO)})")

        game_bytes = start_bytes + STRACE_TURNS * turn_bytes
        for source, from_a_pipe, goal in (("a file", False, GOAL_WRITE_CALLS_FILE),
                                          ("a pipe filled by cat", True, GOAL_WRITE_CALLS_PIPE)):
            calls, why_not = count_write_calls(duel, work, from_a_pipe)
            print(f"\nwrite calls, {STRACE_TURNS:,}-turn game read from {source}, output "
                  "into a pipe read by cat (strace):")
            if calls is None:
                print(f"  not counted: {why_not}")
            else:
                print(f"  {calls:,} write calls for {game_bytes:,} bytes, "
                      f"{game_bytes / calls:,.0f} bytes a call   "
                      f"(goal <= {goal:,}: {verdict(calls <= goal)}; one per 4 KiB is "
                      f"about {WRITE_CALLS_REFERENCE:,})")

        print_instructions(duel, arguments, work, alone=False)

        empty_rss, floor, empty_bytes = peak_rss(peak_rss_program, duel, lambda write: None)
        line_rss, _, line_bytes = peak_rss(peak_rss_program, duel, gigabyte_line)
        pieces = -(-GIGABYTE // LONGEST_COMMAND)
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
