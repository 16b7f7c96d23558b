"""duel played live: by a person at a (pseudo-)terminal, and by a program at
the other end of its pipes or of a Unix socket, or writing to a file, that
reads each screen before its next move.

The prompt has no line end, so whatever the game's input and output are, the
whole turn, prompt included, must reach the other end before the game waits
for the next command: a screen stuck in a buffer leaves the player looking at
nothing, and a program that reads it before its next move waits for ever. The
game may keep the screen back only while its next read cannot wait: the next
command is already whole in its input buffer, or its input is a regular file
(or a block device or a directory, which no wiring here uses). Input that is
ready but only part of a line is not a command, and the read that takes it
waits for the rest. So each screen here is checked byte for byte against a
scripted game, over every way of wiring the game's input and output, also
when the first move comes in two pieces, when one write holds a line and the
start of the next, when a line is longer than the longest command, when the
game is stopped and continued, and when its descriptors were left
non-blocking.

The test knows only what arrives at its own ends, as a player does. After each
move it reads the screen until the one the scripted game shows for that move
has arrived whole, up to its prompt, and sends the next move only then. A
screen the game kept back is a screen that never comes: its row fails once
DEADLINE_SECONDS have passed, naming the turn, how much of the screen arrived
and its last bytes. A turn takes milliseconds even on a loaded processor or
under strace, so a screen that misses the deadline is the game's fault (the
C++ tests have the same figure, wait_deadline in tests/support/wait_deadline.h).
A screen that departs from the scripted one fails at the first byte that
differs, and a game that should end by itself fails when it has not within
the deadline. Every other wait has the same deadline.

Beside the bytes, the test reads only what the system tells of a game
without tracing it: its end and exit status, seen by waitid without reaping
it; its state in /proc/<pid>/stat, to see that a SIGSTOP has taken hold; and
its write calls in /proc/<pid>/io. Those of the winning line are counted once
the game has ended and before it is reaped, when the count is final: each
move is sent only once the screen before it is whole, so no write call holds
parts of two screens, and as many calls as screens means each screen went
out in one. (A stop by someone else can make the kernel start a write again
and count it twice: a game with a call too many is played again, up to
GAMES_FOR_THE_WRITE_CALLS games; a game that splits its screens splits them
every time.) A game whose screen finds its output full is seen to have met
it by a write call that wrote nothing (syscw up, wchar not). A failure that
names the game's state adds its wait channel, as a hint.

A broken game fails every row alike, each at the deadline, so the run stops
at the first row that fails: one deadline, not one a row. The failure is
printed to standard error as it happens; the closing report counts it
without printing it again.

The end of input at the prompt (Ctrl-D at a terminal) ends the game cleanly.
A screen that cannot be written ends the game at once, though its input stays
open. A failure line on standard error must come after the screen, or a clear
sequence still in the buffer erases it.

Usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING [unittest arguments]
The class wiring_test holds every test over the table of wirings.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import traceback
import unittest
from typing import NamedTuple

DUEL = None
DUEL_FAILING = None  # duel on a heap that fails the allocation FAIL_ALLOCATION names

# How long the test waits for anything the game owes it: a screen, its end, a
# stop taking hold. A turn takes milliseconds, so missing it is a fault. The
# C++ tests wait as long: wait_deadline in tests/support/wait_deadline.h.
DEADLINE_SECONDS = 5
# The pause between two looks at a file or at /proc while waiting.
LOOK_SECONDS = 0.001

CLEAR = b"\x1b[2J\x1b[1;1H"
PROMPT = b"> "
ENTER = b"\r"  # what the Enter key sends; the terminal makes it the line end
END_OF_INPUT = b"\x04"  # Ctrl-D
LONGEST_COMMAND = 1023  # the most characters one command takes: a longer line is played in pieces
SHOWN_BYTES = 40  # how much of a screen a failure shows on each side
# A write that a stop by someone else interrupts before it has taken a byte
# is started again by the kernel, and /proc counts two calls: the winning line
# is played up to this many times for a game whose every screen is one call.
# A game that splits its screens splits them in every game.
GAMES_FOR_THE_WRITE_CALLS = 3
FILLER = b"."  # what fills an output before the game starts

# What the reading of a screen ended on.
WHOLE = "whole"  # every byte of it arrived, the same as the scripted game's
DEPARTS = "departs"  # a byte differs from the scripted game's
ENDED = "ended"  # the output ended before the screen was whole
LATE = "late"  # the deadline passed before the screen was whole


class wiring(NamedTuple):
    """What the game reads, writes to and writes its errors to."""

    name: str
    keys: str  # "pipe", "terminal" or "socket"
    # "pipe", "terminal", "the keys' terminal", "the keys' socket", "file" (a
    # regular file), or the path of a device that is written to and never read
    screen: str
    errors: str  # "pipe", or "screen": onto the screen's terminal
    # The game's ends left non-blocking, as another program sharing them may
    # leave them: a read that finds nothing and a write that finds no room are
    # then waited on in poll.
    non_blocking: bool = False


# As a person plays: one terminal is standard input, output and error.
AS_A_PERSON_PLAYS = wiring("one terminal for both", "terminal", "the keys' terminal", "screen")

# Every way the game meets whoever plays it.
WIRINGS = (
    wiring("two pipes", "pipe", "pipe", "pipe"),
    wiring("two pipes left non-blocking", "pipe", "pipe", "pipe", non_blocking=True),
    wiring("input a pipe, screen a terminal", "pipe", "terminal", "pipe"),
    wiring("input a terminal, screen a pipe", "terminal", "pipe", "pipe"),
    AS_A_PERSON_PLAYS,
    # The manual's case: a terminal another program has left non-blocking is
    # usually one open file for all three descriptors.
    AS_A_PERSON_PLAYS._replace(name="one terminal for both, left non-blocking",
                               non_blocking=True),
    wiring("input a pipe, screen a regular file", "pipe", "file", "pipe"),
    # A program started by Node.js's child_process has Unix sockets for its
    # standard input and output; here one socket is both.
    wiring("one socket for both", "socket", "the keys' socket", "pipe"),
)

# A shell that becomes the game (exec), as a launcher script does.
BY_A_LAUNCHER = ("/bin/sh", "-c", 'exec "$0"')

# The states of a stopped game: stopped by a signal (T), or, under a tracer,
# held by it (t).
HELD = ("T", "t")

# What /proc/<pid>/stat calls the states a game may be found in.
STATES = {
    "R": "running",
    "S": "asleep",
    "D": "in an uninterruptible sleep",
    "T": "stopped",
    "t": "held by a tracer",
    "Z": "ended, not yet reaped",
}


def opened_terminal():
    """A pseudo-terminal without echo, so that what is typed at it does not
    come back among what the game writes to it. Gives the two ends: the one a
    person or a program uses, and the game's."""
    outer, game_end = os.openpty()
    attributes = termios.tcgetattr(game_end)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(game_end, termios.TCSANOW, attributes)
    return outer, game_end


def proc_text(pid, name):
    """The text of /proc/<pid>/`name`, or None once it cannot be read, as
    after the process has been reaped."""
    try:
        with open(f"/proc/{pid}/{name}", "rb") as file:
            return file.read().decode(errors="replace")
    except OSError:
        return None


def state_of(pid):
    """The process's state, a key of STATES, or None once it has been reaped.
    Its name, in parentheses, may hold anything: the state follows the last
    parenthesis."""
    stat = proc_text(pid, "stat")
    fields = stat.rpartition(")")[2].split() if stat else []
    return fields[0] if fields else None


def io_of(pid):
    """/proc/<pid>/io's counts, by name (syscw: write calls, wchar: bytes
    written), or None once they cannot be read."""
    text = proc_text(pid, "io")
    if text is None:
        return None
    counts = {}
    for line in text.splitlines():
        name, _, count = line.partition(":")
        counts[name.strip()] = int(count)
    return counts


def escaped(data):
    """`data` as a failure shows it: every control byte escaped."""
    return repr(data) if data else "nothing"


def in_brief(data):
    """`data` escaped, but only its first SHOWN_BYTES when it is longer."""
    if len(data) <= SHOWN_BYTES:
        return escaped(data)
    return f"{escaped(data[:SHOWN_BYTES])}... ({len(data)} bytes)"


class live_game:
    """The game, started as every game here is, by subprocess (so that it
    starts with the signal handling a shell gives), wired as `row` says:
    `program` (duel by default), started through `launcher` when one is given
    (a command that becomes the program), with `environment` added to the
    test's own, and `typed_first` already in its input when it starts, so
    that no race can let the game read it before it is there. With
    `screen_full`, its output, left non-blocking, has no room when the game
    starts: a pipe is full of FILLER, a terminal's output is stopped (as by
    Ctrl-S); make_room gives it room. Use it in a with statement: the game is
    killed if still running, and every end is closed, at its end."""

    def __init__(self, row, program=None, environment=None, typed_first=b"", launcher=(),
                 screen_full=False):
        self.name = row.name
        self.process = None
        self.ours = []  # our ends of the pipes, terminals and socket, while open
        self.keys_at_terminal = row.keys == "terminal"
        self.keys_at_socket = row.keys == "socket"
        self.screen_at_terminal = row.screen in ("terminal", "the keys' terminal")
        self.screen_is_file = row.screen == "file"
        self.screen = None  # where the screen is read, unless nobody reads it
        self.seen = b""  # every byte read from the screen so far
        self.input_ended = False
        self.final_io = None  # /proc/<pid>/io once the game has ended, before it is reaped
        self.filler = 0  # bytes of FILLER ahead of the screen
        self.stopped_terminal = None  # a second end of the game's terminal, its output stopped
        game_ends = []
        try:
            if self.keys_at_terminal:
                self.keys, game_in = opened_terminal()
            elif self.keys_at_socket:
                ours, the_games = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
                self.keys, game_in = ours.detach(), the_games.detach()
            else:
                game_in, self.keys = os.pipe()
            self.ours.append(self.keys)
            game_ends.append(game_in)
            if typed_first:
                self.play(typed_first)

            if row.screen == "pipe":
                self.screen, game_out = os.pipe()
            elif row.screen == "terminal":
                self.screen, game_out = opened_terminal()
            elif row.screen in ("the keys' terminal", "the keys' socket"):
                assert row.screen == f"the keys' {row.keys}", row
                self.screen, game_out = self.keys, game_in
            elif row.screen == "file":
                game_out, path = tempfile.mkstemp(prefix="duel-screen-")
                game_ends.append(game_out)
                try:
                    self.screen = os.open(path, os.O_RDONLY)
                finally:
                    # Nothing needs the name once both ends are open.
                    os.unlink(path)
            else:
                game_out = os.open(row.screen, os.O_WRONLY)
            for end, ends in ((self.screen, self.ours), (game_out, game_ends)):
                if end is not None and end not in ends:
                    ends.append(end)
            if row.non_blocking:
                # Each is a file of its own but for the one terminal, whose
                # input and output are one open file: left non-blocking once.
                for end in {game_in, game_out}:
                    os.set_blocking(end, False)
            if screen_full:
                assert row.non_blocking and row.screen in ("pipe", "the keys' terminal"), row
                if row.screen == "pipe":
                    self.filler = self.fill(game_out)
                else:
                    self.stopped_terminal = os.dup(game_out)
                    termios.tcflow(self.stopped_terminal, termios.TCOOFF)

            assert row.errors == "pipe" or self.screen_at_terminal, row
            game_errors = subprocess.PIPE if row.errors == "pipe" else game_out
            self.process = subprocess.Popen(
                [*launcher, program or DUEL], stdin=game_in, stdout=game_out,
                stderr=game_errors,
                env=None if environment is None else {**os.environ, **environment})
        except BaseException:
            self.stop()
            raise
        finally:
            for end in game_ends:
                os.close(end)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        """Kills the game if it is still running, reaps it and closes every end.
        Popen keeps the status of a game it has reaped and never signals it
        again: its process id may already belong to another process."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
            if self.process.stderr is not None:
                self.process.stderr.close()
        if self.stopped_terminal is not None:
            os.close(self.stopped_terminal)
            self.stopped_terminal = None
        while self.ours:
            os.close(self.ours.pop())

    @staticmethod
    def fill(pipe):
        """Fills the non-blocking pipe `pipe` to its capacity with FILLER; gives
        how many bytes that took."""
        filled = 0
        while True:
            try:
                filled += os.write(pipe, FILLER * 4096)
            except BlockingIOError:
                return filled

    def play(self, keys):
        """Writes `keys` into the game's input in one write; at a terminal each
        line end is typed as the Enter key."""
        if self.keys_at_terminal:
            keys = keys.replace(b"\n", ENTER)
        written = os.write(self.keys, keys)
        assert written == len(keys), f"{written} of {len(keys)} keys written"

    def end_input(self):
        """Ends the game's input: Ctrl-D at a terminal; at a socket, our side
        shut for sending, the screen still coming back over it; else the pipe
        closed."""
        if self.keys_at_terminal:
            self.play(END_OF_INPUT)
        elif self.keys_at_socket:
            with socket.socket(fileno=os.dup(self.keys)) as ours:
                ours.shutdown(socket.SHUT_WR)
        else:
            self.hang_up()
        self.input_ended = True

    def hang_up(self):
        """Closes our end of the game's input."""
        self.ours.remove(self.keys)
        os.close(self.keys)
        self.input_ended = True

    def as_shown(self, screen):
        """`screen` as it arrives: a terminal turns each line end into CR LF."""
        return screen.replace(b"\n", b"\r\n") if self.screen_at_terminal else screen

    def end_of(self):
        """How the game ended, in words, or None while it goes on. It is not
        reaped: its process id stays its own, and /proc/<pid>/io holds its
        final counts until it is."""
        if self.process.returncode is not None:
            status = self.process.returncode
            return f"status {status}" if status >= 0 else f"signal {-status}"
        ended = os.waitid(os.P_PID, self.process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if ended is None:
            return None
        if ended.si_code == os.CLD_EXITED:
            return f"status {ended.si_status}"
        return f"signal {ended.si_status}"

    def doing(self):
        """What the game is doing, as /proc shows it: its state and, as a hint
        for whoever reads a failure, the kernel function it sleeps in (its
        wait channel, which a kernel may hide)."""
        end = self.end_of()
        if end is not None:
            return f"the game has ended with {end}"
        state = state_of(self.process.pid)
        if state is None:
            return "the game has gone"
        shown = f"the game is {STATES.get(state, f'in state {state}')}"
        channel = proc_text(self.process.pid, "wchan")
        if state in ("S", "D") and channel and channel != "0":
            shown += f", in {channel}"
        return shown

    def stop_game(self):
        """Stops the game with SIGSTOP, and gives True once /proc shows it
        stopped, or False at the deadline. A signal is sent again at each
        look, should anyone have continued it meanwhile."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while True:
            self.process.send_signal(signal.SIGSTOP)
            if state_of(self.process.pid) in HELD:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(LOOK_SECONDS)

    def read_some(self, most, deadline):
        """Reads at most `most` bytes of the screen, waiting for the first
        until `deadline` (on time.monotonic's clock). Gives them; b"" once the
        output has ended; None at the deadline. A regular file is always
        "readable", at its end too, and is read again every LOOK_SECONDS; its
        end is the output's once the game has ended."""
        while self.screen is not None:
            left = max(0.0, deadline - time.monotonic())
            if self.screen_is_file:
                chunk = os.read(self.screen, most)
                if chunk or self.end_of() is not None:
                    return chunk or os.read(self.screen, most)
                if left == 0:
                    return None
                time.sleep(min(LOOK_SECONDS, left))
                continue
            if not select.select([self.screen], [], [], left)[0]:
                return None
            try:
                return os.read(self.screen, most)
            except OSError:  # the game has gone and the terminal is closed
                return b""
        return b""

    def next_screen(self, shown):
        """Reads the screen until the next len(shown) bytes have arrived, they
        depart from `shown`, the output ends or DEADLINE_SECONDS pass; never
        more, so that a byte too many shows in the next screen. Gives the bytes
        that arrived and what ended the reading: WHOLE, DEPARTS, ENDED or LATE."""
        start = len(self.seen)
        deadline = time.monotonic() + DEADLINE_SECONDS
        while True:
            arrived = self.seen[start:]
            if not shown.startswith(arrived):
                return arrived, DEPARTS
            if len(arrived) == len(shown):
                return arrived, WHOLE
            chunk = self.read_some(len(shown) - len(arrived), deadline)
            if chunk is None:
                return arrived, LATE
            if not chunk:
                return arrived, ENDED
            self.seen += chunk

    def read_screen(self, length, seconds=DEADLINE_SECONDS):
        """Reads `length` more bytes of the screen, or what came before
        `seconds` ran out or the output ended."""
        start = len(self.seen)
        deadline = time.monotonic() + seconds
        while len(self.seen) - start < length:
            chunk = self.read_some(start + length - len(self.seen), deadline)
            if not chunk:
                break
            self.seen += chunk
        return self.seen[start:]

    def errors(self):
        """What the game wrote to standard error, once it has ended; what it
        wrote onto the screen's terminal is among the screen's bytes."""
        return b"" if self.process.stderr is None else self.process.stderr.read()


class live_test(unittest.TestCase):
    """What every test of a live game checks: each screen as it arrives, and
    the game's end."""

    def run(self, result=None):
        # Kept so that a table of rows can stop at the first failing one.
        self.result = result
        return super().run(result)

    def each(self, rows):
        """`rows` one by one until one has failed: the runner stops at the
        first failure (see failures_at_once_runner), and so does a table."""
        for row in rows:
            if self.result is not None and self.result.shouldStop:
                return
            yield row

    def scripted_screens(self, moves):
        """The screens of the game played from a script, its input a pipe
        holding every move: the start screen, then one screen a move, each
        starting with the clear sequence. A live game must show the same
        bytes, one screen at a time."""
        script = ", ".join(in_brief(move) for move in moves)
        try:
            played = subprocess.run([DUEL], input=b"".join(moves), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired as expired:
            self.fail(f"the scripted game of {script} has not ended within "
                      f"{DEADLINE_SECONDS} s; it wrote {len(expired.stdout or b'')} bytes")
        self.assertEqual(played.returncode, 0, f"the scripted game of {script}: the status "
                         f"(standard error {in_brief(played.stderr)})")
        screens = [CLEAR + screen for screen in played.stdout.split(CLEAR)[1:]]
        self.assertEqual(len(screens), len(moves) + 1,
                         f"the scripted game of {script}: its screens, one a move and the start "
                         f"screen, in {in_brief(played.stdout)}")
        return screens

    def assert_next_screen(self, game, screen, name):
        """The next bytes on the screen are `screen`, the one called `name`,
        whole within DEADLINE_SECONDS."""
        shown = game.as_shown(screen)
        arrived, end = game.next_screen(shown)
        where = f"{game.name}, {name}"
        if end == WHOLE:
            return
        if end == DEPARTS:
            at = next(i for i, (a, b) in enumerate(zip(arrived, shown)) if a != b)
            around = slice(max(0, at - SHOWN_BYTES // 2), at + SHOWN_BYTES // 2)
            self.fail(f"{where}: the screen departs from the scripted game's at byte {at} of "
                      f"{len(shown)}: it shows {escaped(arrived[around])}, not "
                      f"{escaped(shown[around])}")
        how = (f"within {DEADLINE_SECONDS} s" if end == LATE
               else "before the output ended")
        self.fail(f"{where}: {len(arrived)} of {len(shown)} bytes of the screen arrived {how} "
                  f"({game.doing()}); the last to arrive: {escaped(arrived[-SHOWN_BYTES:])}, "
                  f"the first missing: {escaped(shown[len(arrived):][:SHOWN_BYTES])}")

    def assert_exits_with(self, game, status):
        """The game ends by itself, within DEADLINE_SECONDS, with `status`. Its
        counts in /proc/<pid>/io are kept, final, before it is reaped."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while game.end_of() is None:
            if time.monotonic() >= deadline:
                self.fail(f"{game.name}: the game has not ended within {DEADLINE_SECONDS} s "
                          f"({game.doing()}), where it should end with status {status}")
            time.sleep(LOOK_SECONDS)
        game.final_io = io_of(game.process.pid)
        game.process.wait()
        self.assertEqual(game.process.returncode, status, f"{game.name}: the exit status")

    def assert_ends_cleanly(self, game):
        """Status 0, nothing after its last screen and nothing on standard
        error."""
        self.assert_exits_with(game, 0)
        self.assertEqual(game.read_screen(65536), b"", f"{game.name}: after the last screen")
        self.assertEqual(game.errors(), b"", f"{game.name}: standard error")


class wiring_test(live_test):
    """Over every wiring: each screen arrives whole before the next move is
    sent, byte for byte the same as from a script, and the game ends with
    status 0, nothing after its last screen and nothing on standard error. A
    screen that does not arrive leaves the player looking at nothing, and a
    program that reads it before its next move waiting for ever.

    Past the winning line and the end of input, three tests bring the moves
    so that, when the game is about to read again, input is ready but not a
    whole command: its first part already in the pipe or the terminal, the
    rest of a line in the input buffer, or 1,022 characters left of a long
    line. A game that takes ready input for a read that cannot wait keeps the
    screen back just there. Last, a game stopped and continued, at its prompt
    and just after a move, still shows each screen whole.
    """

    def test_the_winning_line_arrives_screen_by_screen(self):
        # Each move is sent only once the whole screen before it has arrived.
        moves = (b"a\n", b"a\n", b"a\n")
        screens = self.scripted_screens(moves)
        # Once more over two pipes, the game started by a launcher (see
        # BY_A_LAUNCHER).
        launched = WIRINGS[0]._replace(name=f"{WIRINGS[0].name}, started by a launcher")
        rows = (*((row, ()) for row in WIRINGS), (launched, BY_A_LAUNCHER))
        for row, launcher in self.each(rows):
            with self.subTest(row.name):
                # Each screen is one write call, the whole turn and its prompt
                # at once; the shell that became the game wrote nothing. A
                # game with a call too many is played again (see
                # GAMES_FOR_THE_WRITE_CALLS): one with a call a screen is enough.
                calls = []
                while len(calls) < GAMES_FOR_THE_WRITE_CALLS and calls[-1:] != [len(screens)]:
                    calls.append(self.write_calls_of_the_winning_line(row, launcher, moves,
                                                                      screens))
                self.assertEqual(calls[-1], len(screens),
                                 f"{row.name}: write calls for {len(screens)} screens, in each of "
                                 f"{len(calls)} games: {', '.join(map(str, calls))}")

    def write_calls_of_the_winning_line(self, row, launcher, moves, screens):
        """Plays the winning line wired as `row` says, checks each screen and
        the end, and gives the game's write calls in all."""
        with live_game(row, launcher=launcher) as game:
            self.assert_next_screen(game, screens[0], "the start screen")
            # Nothing typed yet: nothing after the start screen.
            self.assertEqual(game.read_screen(1, seconds=0), b"",
                             f"{row.name}: after the start screen")
            for turn, (move, screen) in enumerate(zip(moves, screens[1:]), start=1):
                game.play(move)
                self.assert_next_screen(game, screen, f"turn {turn} ({move!r})")
            # The demon has fallen: the game ends by itself.
            self.assert_ends_cleanly(game)
            self.assertIsNotNone(game.final_io, f"{row.name}: /proc/<pid>/io of the ended game")
            return game.final_io["syscw"]

    def test_the_end_of_input_at_the_prompt_ends_the_game(self):
        moves = (b"s-\n", b"a\n")
        screens = self.scripted_screens(moves)
        self.assertTrue(screens[-1].endswith(PROMPT), screens[-1])
        for row in self.each(WIRINGS):
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                for turn, (move, screen) in enumerate(zip(moves, screens[1:]), start=1):
                    game.play(move)
                    self.assert_next_screen(game, screen, f"turn {turn} ({move!r})")
                # Ctrl-D at a terminal: the output ends with the prompt.
                game.end_input()
                self.assert_ends_cleanly(game)

    def test_the_first_move_in_two_pieces(self):
        # `s` is in the input when the game starts: ready, but not a command.
        screens = self.scripted_screens((b"s-\n",))
        for row in self.each(WIRINGS):
            with self.subTest(row.name), live_game(row, typed_first=b"s") as game:
                self.assert_next_screen(game, screens[0], "the start screen, b's' typed")
                game.play(b"-\n")
                self.assert_next_screen(game, screens[1], "turn 1 (b'-\\n')")
                game.end_input()
                self.assert_ends_cleanly(game)

    def test_a_line_and_the_start_of_the_next_in_one_write(self):
        # What follows `s-` in the input buffer is not a command yet. A
        # terminal hands over a line without its end only at Ctrl-D; a second
        # Ctrl-D then ends the input, at a terminal as at a pipe.
        screens = self.scripted_screens((b"s-\n", b"s"))
        for row in self.each(WIRINGS):
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.play(b"s-\ns" + (END_OF_INPUT if game.keys_at_terminal else b""))
                self.assert_next_screen(game, screens[1], "turn 1 (b's-\\ns')")
                game.end_input()
                self.assert_next_screen(game, screens[2], "turn 2 (the end of input after b's')")
                self.assert_ends_cleanly(game)

    def test_a_line_longer_than_the_longest_command(self):
        # The first command takes 1,023 characters; the 1,022 left in the
        # buffer are one character short of a command. Not at a terminal,
        # which hands over nothing of a line before its end.
        pieces = (b"x" * LONGEST_COMMAND, b"x" * (LONGEST_COMMAND - 1))
        screens = self.scripted_screens(pieces)
        for row in self.each(WIRINGS):
            if row.keys == "terminal":
                continue
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.play(b"".join(pieces))
                self.assert_next_screen(game, screens[1], f"turn 1 ({LONGEST_COMMAND} x)")
                game.end_input()
                self.assert_next_screen(game, screens[2],
                                        f"turn 2 (the end of input after {LONGEST_COMMAND - 1} x)")
                self.assert_ends_cleanly(game)

    def assert_stopped(self, game, when):
        """Stops the game `when` it says, and sees it stopped in /proc."""
        self.assertTrue(game.stop_game(), f"{game.name}: the game is not seen stopped within "
                        f"{DEADLINE_SECONDS} s of SIGSTOP {when} ({game.doing()})")

    def test_a_stopped_game_goes_on_when_continued(self):
        # A game stopped by a signal, at its prompt where it waits for the
        # move or just after a move, halfway through its turn perhaps, draws
        # each screen whole once it is continued. A move typed while it is
        # stopped is played once it goes on.
        moves = (b"a\n", b"a\n")
        screens = self.scripted_screens(moves)
        for row in self.each(WIRINGS):
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                self.assert_stopped(game, "at the prompt")
                game.play(moves[0])
                game.process.send_signal(signal.SIGCONT)
                self.assert_next_screen(game, screens[1],
                                        f"turn 1 ({moves[0]!r}, typed while stopped), continued")
                game.play(moves[1])
                self.assert_stopped(game, f"just after the move {moves[1]!r}")
                game.process.send_signal(signal.SIGCONT)
                self.assert_next_screen(game, screens[2], f"turn 2 ({moves[1]!r}), continued")
                game.end_input()
                self.assert_ends_cleanly(game)


class full_screen_test(live_test):
    """An output left non-blocking that has no room when the game starts: a
    pipe full to its capacity, or a terminal whose output is stopped (as by
    Ctrl-S). The game's first write finds it full and takes nothing; the
    game must then wait for room, and every byte of the screen arrives once
    there is some. Whoever left the output non-blocking may have left the
    input so too: the game then waits for each move in poll as well."""

    def test_the_screen_arrives_once_there_is_room(self):
        moves = (b"a\n",)
        screens = self.scripted_screens(moves)
        for row in self.each(row for row in WIRINGS if row.non_blocking):
            with self.subTest(row.name), live_game(row, screen_full=True) as game:
                self.assert_met_full_output(game)
                self.make_room(game)
                self.assert_next_screen(game, screens[0], "the start screen, once there is room")
                game.play(moves[0])
                self.assert_next_screen(game, screens[1], f"turn 1 ({moves[0]!r})")
                game.end_input()
                self.assert_ends_cleanly(game)

    def assert_met_full_output(self, game):
        """Within DEADLINE_SECONDS, /proc/<pid>/io shows the game has made a
        write call that wrote nothing: it has met the full output."""
        where = f"{game.name}, the start screen, into a full output"
        deadline = time.monotonic() + DEADLINE_SECONDS
        while True:
            counts = io_of(game.process.pid)
            if counts is None or counts["wchar"] > 0:
                ended = game.end_of() is not None
                errors = game.errors() if ended else b""
                written = "its counts unread" if counts is None else (
                    f"{counts['wchar']} bytes written though the screen had no room")
                self.fail(f"{where}: {written} ({game.doing()}"
                          f"{f'; standard error: {in_brief(errors)}' if errors else ''})")
            if counts["syscw"] > 0:
                return
            if time.monotonic() >= deadline:
                self.fail(f"{where}: no write call within {DEADLINE_SECONDS} s "
                          f"({game.doing()})")
            time.sleep(LOOK_SECONDS)

    def make_room(self, game):
        """Takes the filler out of a full pipe, or lets a stopped terminal's
        output go on."""
        if game.stopped_terminal is not None:
            termios.tcflow(game.stopped_terminal, termios.TCOON)
            os.close(game.stopped_terminal)
            game.stopped_terminal = None
            return
        taken = game.read_screen(game.filler)
        self.assertEqual(taken, FILLER * game.filler, f"{game.name}: the filler")


class out_of_memory_on_a_terminal_test(live_test):
    """A failure line on the terminal comes after the cleared screen: a clear
    sequence still in the buffer would erase it."""

    def test_the_message_comes_after_the_cleared_screen(self):
        # The gun, the villager and the demon are one allocation each.
        for allocation in self.each((1, 2, 3)):
            with self.subTest(allocation=allocation), live_game(
                    AS_A_PERSON_PLAYS, program=DUEL_FAILING,
                    environment={"FAIL_ALLOCATION": str(allocation)}) as game:
                self.assert_exits_with(game, 1)
                self.assertEqual(game.read_screen(65536), CLEAR + b"duel: out of memory\r\n")


class screen_lost_test(live_test):
    """Standard output a full device while nothing is typed: the lost start
    screen ends the game by itself, though its input stays open; a game that
    waits for input instead fails at the deadline."""

    def test_the_game_ends_at_once_with_the_write_error(self):
        lost = b"duel: write error: No space left on device\n"
        cases = (
            (wiring("input a pipe held open", "pipe", "/dev/full", "pipe"), False),
            (wiring("input a terminal", "terminal", "/dev/full", "pipe"), False),
            # A terminal whose other end has gone reads as the end of input.
            (wiring("input a hung-up terminal", "terminal", "/dev/full", "pipe"), True),
        )
        for row, hung_up in self.each(cases):
            with self.subTest(row.name), live_game(row) as game:
                if hung_up:
                    game.hang_up()
                self.assert_exits_with(game, 1)
                self.assertEqual(game.errors(), lost, f"{row.name}: standard error")


class failures_at_once(unittest.TextTestResult):
    """Prints each failure and error to standard error the moment it happens,
    before unittest's own report at the end, which counts them: a run that is
    stopped part-way still shows which rows failed and why."""

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.tell(test, err)

    def addError(self, test, err):
        super().addError(test, err)
        self.tell(test, err)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.tell(subtest, err)

    def tell(self, test, err):
        failed = issubclass(err[0], getattr(test, "failureException", AssertionError))
        if failed:
            text = "".join(traceback.format_exception_only(err[0], err[1]))
        else:
            text = "".join(traceback.format_exception(*err))
        print(f"\n{'FAIL' if failed else 'ERROR'}: {test}\n{text.rstrip()}\n"
              "(the run stops here: the rows after it are not played)", file=sys.stderr,
              flush=True)

    def printErrorList(self, flavour, errors):
        """Leaves each failure and error out of the closing report, which
        still counts them: each was printed when it happened."""


class failures_at_once_runner(unittest.TextTestRunner):
    """Stops at the first failure: a broken game fails every row alike, and
    each row costs a deadline."""

    resultclass = failures_at_once

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **{**kwargs, "failfast": True})


def load_tests(loader, _tests, _pattern):
    """The wirings first: a broken game shows most plainly there, at the
    first screen it keeps back, and the run stops at the first failure."""
    cases = (wiring_test, full_screen_test, screen_lost_test, out_of_memory_on_a_terminal_test)
    return unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING "
                 "[unittest arguments]")
    DUEL, DUEL_FAILING = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(testRunner=failures_at_once_runner)
