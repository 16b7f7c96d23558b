"""duel played live: by a person at a (pseudo-)terminal, and by a program at
the other end of its pipes or of a Unix socket, or writing to a file, that
reads each screen before its next move.

The prompt has no line end, so whatever the game's input and output are, the
whole turn, prompt included, must arrive while the game waits for the next
command: a screen stuck in a buffer leaves the player looking at nothing, and
a program waiting for it waits for ever. The game may keep the screen back
only while its next read cannot wait: the next command is already whole in its
input buffer, or its input is a regular file (or a block device or a
directory, which no wiring here uses). Input that is ready but only part
of a line is not a command, and the read that takes it waits for the rest. So
each screen here is checked while the game waits, byte for byte against a
scripted game, over every way of wiring the game's input and output, also when
the first move comes in two pieces, when one write holds a line and the start
of the next, and when a line is longer than one read.

The test sees the game wait rather than guessing from the time that passes.
It asks process_look, built with the C++ tests from their process_view, so
that both decide by the same rule: the game waits for a command when /proc
shows it asleep in read() of file descriptor 0, or in poll(), the call
numbered as in the ABI of the program the process runs at that look (a
launcher may become a game built for another). A process held at the end of
a read, stopped by a signal or by a tracer, still shows that read, counted
already, but waits for nothing. After a move is sent the game still shows the
old read until it wakes, so a wait is new only once the game has completed
another read call and read every byte sent since its last wait: a terminal
may hand one write to the game in pieces. Before any game, the test makes
sure that process_look can read these files of a child it starts; a system
that keeps them from it (such as Yama's ptrace_scope 2 or more) ends the test
at once, saying so.

Once the game waits, everything it handed over is on its way: a pipe or a
regular file holds it already, and a pseudo-terminal passes it on within
TERMINAL_GRACE_SECONDS. So a screen missing in part fails at the wait where it
should be whole, saying how much of it arrived, and a game that should end by
itself but waits for input fails at its wait. A game that neither ends nor
waits is given WAIT_SECONDS, then killed. Each failure is printed to standard
error as it happens, so a run cut short still names the rows that failed; the
closing report counts the failures without printing them again.

The end of input at the prompt (Ctrl-D at a terminal) ends the game cleanly.
A screen that cannot be written ends the game at once, though its input stays
open. A failure line on standard error must come after the screen, or a clear
sequence still in the buffer erases it.

Usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING PATH_TO_PROCESS_LOOK
       [unittest arguments]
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
PROCESS_LOOK = None  # tells what a process is doing (see the top)

# Generous: how long a game may go on neither ending nor waiting for input
# before it is killed, and the row fails.
WAIT_SECONDS = 20.0
# A pseudo-terminal passes on what the game wrote a moment after the write:
# once the game waits, its screen has this long to come out at our end.
TERMINAL_GRACE_SECONDS = 1.0
# The pause between two looks at a running game.
LOOK_SECONDS = 0.001

CLEAR = b"\x1b[2J\x1b[1;1H"
PROMPT = b"> "
ENTER = b"\r"  # what the Enter key sends; the terminal makes it the line end
END_OF_INPUT = b"\x04"  # Ctrl-D
LONGEST_READ = 1023  # the most characters one read takes
SHOWN_BYTES = 40  # how much of a screen a failure shows on each side

# How next_stop finds the game.
WAITING = "waiting"  # asleep on its standard input, in a new wait
ENDED = "ended"
STUCK = "stuck"  # neither, for WAIT_SECONDS: it has been killed


class wiring(NamedTuple):
    """What the game reads, writes to and writes its errors to."""

    name: str
    keys: str  # "pipe", "terminal" or "socket"
    # "pipe", "terminal", "the keys' terminal", "the keys' socket", "file" (a
    # regular file), or the path of a device that is written to and never read
    screen: str
    errors: str  # "pipe", or "screen": onto the screen's terminal


# As a person plays: one terminal is standard input, output and error.
AS_A_PERSON_PLAYS = wiring("one terminal for both", "terminal", "the keys' terminal", "screen")

# Every way the game meets whoever plays it.
WIRINGS = (
    wiring("two pipes", "pipe", "pipe", "pipe"),
    wiring("input a pipe, screen a terminal", "pipe", "terminal", "pipe"),
    wiring("input a terminal, screen a pipe", "terminal", "pipe", "pipe"),
    AS_A_PERSON_PLAYS,
    wiring("input a pipe, screen a regular file", "pipe", "file", "pipe"),
    # A program started by Node.js's child_process has Unix sockets for its
    # standard input and output; here one socket is both.
    wiring("one socket for both", "socket", "the keys' socket", "pipe"),
)

# A shell that becomes the game (exec), as a launcher script does. The game's
# reads are numbered as its own ABI numbers them, not as the shell's: a 32-bit
# build of the game tells the two apart.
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


class process_look:
    """process_look for process `pid`: asked one line at a time, it answers
    one line. Use it in a with statement: its input is closed and it is
    waited for at the end."""

    def __init__(self, pid):
        self.helper = subprocess.Popen([PROCESS_LOOK, str(pid)], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True, bufsize=1)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        """Ends process_look: its input closed, it ends by itself, or is
        killed should it not within WAIT_SECONDS."""
        try:
            self.helper.stdin.close()
        except BrokenPipeError:  # it has gone already
            pass
        try:
            self.helper.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.helper.kill()
            self.helper.wait()
        self.helper.stdout.close()

    def tell_sent(self, count):
        """`count` more bytes sent to the process; 0 for the end of its input."""
        self.helper.stdin.write(f"sent {count}\n")

    def ask(self, request):
        self.helper.stdin.write(request + "\n")
        answer = self.helper.stdout.readline()
        if not answer:
            raise RuntimeError(f"process_look gave no answer to {request!r}")
        return answer.rstrip("\n")


def escaped(data):
    """`data` as a failure shows it: every control byte escaped."""
    return repr(data) if data else "nothing"


class live_game:
    """The game, started as every game here is, by subprocess (so that it
    starts with the signal handling a shell gives), wired as `row` says:
    `program` (duel by default), started through `launcher` when one is given
    (a command that becomes the program), with `environment` added to the
    test's own, and `typed_first` already in its input when it starts, so
    that no race can let the game read it before it is there. Use it in a with statement: the
    game is killed if still running, and every end is closed, at its end."""

    def __init__(self, row, program=None, environment=None, typed_first=b"", launcher=()):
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
        self.look = None  # process_look for the game, which keeps its last wait
        # The write calls it had made by its last wait (syscw), or None.
        self.writes_at_last_wait = None
        self.sent_before_start = 0  # bytes typed before the game started
        self.waiting_in = ""  # the kernel's name for the last wait
        self.stuck_in = ""  # what the game was doing when it was killed as stuck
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

            assert row.errors == "pipe" or self.screen_at_terminal, row
            game_errors = subprocess.PIPE if row.errors == "pipe" else game_out
            self.process = subprocess.Popen(
                [*launcher, program or DUEL], stdin=game_in, stdout=game_out,
                stderr=game_errors,
                env=None if environment is None else {**os.environ, **environment})
            self.look = process_look(self.process.pid)
            self.look.tell_sent(self.sent_before_start)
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
        if self.look is not None:
            self.look.close()
            self.look = None
        while self.ours:
            os.close(self.ours.pop())

    def play(self, keys):
        """Writes `keys` into the game's input in one write; at a terminal each
        line end is typed as the Enter key."""
        if self.keys_at_terminal:
            keys = keys.replace(b"\n", ENTER)
        written = os.write(self.keys, keys)
        assert written == len(keys), f"{written} of {len(keys)} keys written"
        # Ctrl-D at a terminal hands over the line so far, and is not read.
        self.sent(len(keys) - (keys.count(END_OF_INPUT) if self.keys_at_terminal else 0))

    def sent(self, count):
        """Tells process_look that `count` more bytes were sent, 0 for the
        end of the input: the game's wait before is not a new one."""
        if self.look is None:
            self.sent_before_start += count
        else:
            self.look.tell_sent(count)

    def end_input(self):
        """Ends the game's input: Ctrl-D at a terminal; at a socket, our side
        shut for sending, the screen still coming back over it; else the pipe
        closed."""
        if self.keys_at_terminal:
            self.play(END_OF_INPUT)
        elif self.keys_at_socket:
            with socket.socket(fileno=os.dup(self.keys)) as ours:
                ours.shutdown(socket.SHUT_WR)
            self.sent(0)
        else:
            self.hang_up()
        self.input_ended = True

    def hang_up(self):
        """Closes our end of the game's input."""
        self.ours.remove(self.keys)
        os.close(self.keys)
        self.input_ended = True
        self.sent(0)

    def as_shown(self, screen):
        """`screen` as it arrives: a terminal turns each line end into CR LF."""
        return screen.replace(b"\n", b"\r\n") if self.screen_at_terminal else screen

    def state(self):
        """The game's state, a key of STATES, or None once it has gone."""
        state = self.look.ask("state")
        return None if state == "-" else state

    def doing(self):
        """What the game is doing, in the kernel's words."""
        fields = self.look.ask("doing").split()
        if fields == ["-"]:
            return "gone"
        shown = STATES.get(fields[0], f"in state {fields[0]}")
        if len(fields) < 3:
            return shown if fields[1:] in ([], ["running"]) else f"{shown}, {' '.join(fields[1:])}"
        wait = " ".join(fields[3:])
        return f"{shown}, in system call {fields[1]}, first argument {fields[2]}, in {wait}"

    def waits_anew(self):
        """Whether the game is asleep on its standard input in a new wait, as
        process_look decides: its first; the last one while nothing has been
        sent to wake it; or one after it has completed another read call and
        read every byte sent since the last."""
        fields = self.look.ask("look").split(maxsplit=3)
        if fields[0] != "waiting":
            return False
        # Taken once the game is seen asleep: every write before this wait
        # is counted, and nothing sent since can have woken it for another.
        self.writes_at_last_wait = int(fields[2])
        self.waiting_in = fields[3] if len(fields) > 3 else f"in {fields[1]}"
        return True

    def next_state(self, wanted):
        """Looks at the game until its state is one of `wanted` or
        WAIT_SECONDS have passed; gives its state at the last look."""
        deadline = time.monotonic() + WAIT_SECONDS
        while (state := self.state()) not in wanted and time.monotonic() < deadline:
            time.sleep(LOOK_SECONDS)
        return state

    def next_stop(self, wanted=0):
        """Looks at the game until it has ended, or waits for input anew, or
        has done neither for WAIT_SECONDS, when it is killed: gives ENDED,
        WAITING or STUCK. Meanwhile reads the screen, never past `wanted`
        bytes in all, so that the game is never held up writing it."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            if self.process.poll() is not None:
                return ENDED
            if self.waits_anew():
                return WAITING
            if time.monotonic() >= deadline:
                self.stuck_in = self.doing()
                self.process.kill()
                self.process.wait()
                return STUCK
            self.read_arrived(wanted, 0)
            time.sleep(LOOK_SECONDS)

    def read_arrived(self, wanted, seconds):
        """Adds to what has been seen what the screen brings within `seconds`,
        until `wanted` bytes in all have been seen or the output has ended;
        never more, so that a byte too many shows in the next screen. A
        regular file is always "readable", at its end too: it holds at each
        look all the game has written to it, and is read at once."""
        deadline = time.monotonic() + seconds
        while self.screen is not None and len(self.seen) < wanted:
            if not self.screen_is_file:
                left = max(0.0, deadline - time.monotonic())
                if not select.select([self.screen], [], [], left)[0]:
                    return
            try:
                chunk = os.read(self.screen, wanted - len(self.seen))
            except OSError:  # the game has gone and the terminal is closed
                return
            if not chunk:  # the file's end, or the game has gone and the pipe is closed
                return
            self.seen += chunk

    def read_screen(self, length, seconds=WAIT_SECONDS):
        """Reads `length` more bytes of the screen, or what came before
        `seconds` ran out or the output ended."""
        start = len(self.seen)
        self.read_arrived(start + length, seconds)
        return self.seen[start:]

    def next_screen(self, length):
        """Reads the screen until the game stops (see next_stop), then gives
        the next `length` bytes, or as many as there are by then, and how the
        game stopped. A game that waits has handed its screen over: a pipe or
        a file holds it, and a terminal passes it on within its grace. A game
        that has ended has nothing more to come after the end of its output."""
        start = len(self.seen)
        stop = self.next_stop(start + length)
        if stop == WAITING:
            self.read_arrived(start + length,
                              TERMINAL_GRACE_SECONDS if self.screen_at_terminal else 0)
        else:
            self.read_arrived(start + length, WAIT_SECONDS)
        return self.seen[start:], stop

    def stopped(self, stop):
        """How the game stopped, in words."""
        if stop == WAITING:
            return f"the game waits for input ({self.waiting_in})"
        if stop == ENDED:
            return f"the game has ended with status {self.process.returncode}"
        return (f"the game neither ended nor waited for input in {WAIT_SECONDS:g} s "
                f"({self.stuck_in}) and was killed")

    def errors(self):
        """What the game wrote to standard error, once it has ended; what it
        wrote onto the screen's terminal is among the screen's bytes."""
        return b"" if self.process.stderr is None else self.process.stderr.read()


def scripted_screens(moves):
    """The screens of the game played from a script, its input a pipe holding
    every move: the start screen, then one screen a move, each starting with
    the clear sequence. A live game must show the same bytes, one screen at a
    time."""
    played = subprocess.run([DUEL], input=b"".join(moves), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=WAIT_SECONDS, check=True)
    screens = [CLEAR + screen for screen in played.stdout.split(CLEAR)[1:]]
    assert len(screens) == len(moves) + 1, played.stdout
    return screens


class live_test(unittest.TestCase):
    """What every test of a live game checks, each at the moment the game
    stops: when it waits for input or when it ends."""

    def assert_next_screen(self, game, screen, name):
        """The next bytes on the screen, by the time the game waits for input
        or ends, are `screen`, the one called `name`; while it ends with the
        prompt and input goes on, the game waits rather than ends."""
        shown = game.as_shown(screen)
        arrived, stop = game.next_screen(len(shown))
        where = f"{game.name}, {name}: {game.stopped(stop)}"
        if stop == STUCK:
            self.fail(f"{where}, {len(arrived)} of {len(shown)} bytes of the screen arrived")
        if arrived != shown:
            if shown.startswith(arrived):
                self.fail(f"{where} with {len(arrived)} of {len(shown)} bytes of the screen "
                          f"arrived; the last to arrive: {escaped(arrived[-SHOWN_BYTES:])}, "
                          f"the first missing: {escaped(shown[len(arrived):][:SHOWN_BYTES])}")
            at = next(i for i, (a, b) in enumerate(zip(arrived, shown)) if a != b)
            around = slice(max(0, at - SHOWN_BYTES // 2), at + SHOWN_BYTES // 2)
            self.fail(f"{where}; the screen departs from the scripted game's at byte {at} of "
                      f"{len(shown)}: it shows {escaped(arrived[around])}, not "
                      f"{escaped(shown[around])}")
        if screen.endswith(PROMPT) and not game.input_ended and stop != WAITING:
            self.fail(f"{where}, at the prompt")

    def assert_exits_with(self, game, status):
        """The game ends by itself with `status`; one that waits for input
        instead fails at once."""
        stop = game.next_stop()
        if stop != ENDED:
            self.fail(f"{game.name}: {game.stopped(stop)} instead of ending with status {status}")
        self.assertEqual(game.process.returncode, status, f"{game.name}: the exit status")


class wiring_test(live_test):
    """Over every wiring: each screen arrives whole while the game waits for
    the next command, byte for byte the same as from a script, and the game
    ends with status 0, nothing after its last screen and nothing on standard
    error. A screen that does not arrive leaves the player looking at nothing,
    and a program that reads it before its next move waiting for ever.

    Past the winning line and the end of input, three tests bring the moves
    so that, when the game is about to wait, input is ready but not a whole
    command: its first part already in the pipe or the terminal, the rest of
    a line in the input buffer, or 1,022 characters left of a long line. A
    game that takes ready input for a read that cannot wait keeps the screen
    back just there. Last, a game stopped by a signal just after a move is
    not taken for one that waits, and once continued shows its screen.
    """

    def assert_ends_cleanly(self, game):
        self.assert_exits_with(game, 0)
        self.assertEqual(game.read_screen(65536), b"", f"{game.name}: after the last screen")
        self.assertEqual(game.errors(), b"", f"{game.name}: standard error")

    def assert_one_write_since(self, game, writes_before, name):
        """The game, now waiting, has made one write call since it had made
        `writes_before`: the whole screen, prompt included, went out at once,
        so a slow link never shows half of it after the clear."""
        self.assertEqual(game.writes_at_last_wait - writes_before, 1,
                         f"{game.name}, {name}: write calls for the screen")

    def test_the_winning_line_arrives_screen_by_screen(self):
        # Each move is sent only once the whole screen before it has arrived,
        # and each screen the game waits after is one write call.
        moves = (b"a\n", b"a\n", b"a\n")
        screens = scripted_screens(moves)
        # Once more over two pipes, the game started by a launcher (see
        # BY_A_LAUNCHER).
        launched = WIRINGS[0]._replace(name=f"{WIRINGS[0].name}, started by a launcher")
        for row, launcher in (*((row, ()) for row in WIRINGS), (launched, BY_A_LAUNCHER)):
            with self.subTest(row.name), live_game(row, launcher=launcher) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                # The shell that became the game wrote nothing.
                self.assert_one_write_since(game, 0, "the start screen")
                # Nothing typed yet: nothing after the start screen.
                self.assertEqual(game.read_screen(1, seconds=0), b"",
                                 f"{row.name}: after the start screen")
                for turn, (move, screen) in enumerate(zip(moves, screens[1:]), start=1):
                    writes_before = game.writes_at_last_wait
                    game.play(move)
                    self.assert_next_screen(game, screen, f"turn {turn} ({move!r})")
                    if turn < len(moves):
                        self.assert_one_write_since(game, writes_before, f"turn {turn}")
                # The demon has fallen: the game ends by itself.
                self.assert_ends_cleanly(game)

    def test_the_end_of_input_at_the_prompt_ends_the_game(self):
        moves = (b"s-\n", b"a\n")
        screens = scripted_screens(moves)
        self.assertTrue(screens[-1].endswith(PROMPT), screens[-1])
        for row in WIRINGS:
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
        screens = scripted_screens((b"s-\n",))
        for row in WIRINGS:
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
        screens = scripted_screens((b"s-\n", b"s"))
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.play(b"s-\ns" + (END_OF_INPUT if game.keys_at_terminal else b""))
                self.assert_next_screen(game, screens[1], "turn 1 (b's-\\ns')")
                game.end_input()
                self.assert_next_screen(game, screens[2], "turn 2 (the end of input after b's')")
                self.assert_ends_cleanly(game)

    def test_a_line_longer_than_one_read(self):
        # The read takes 1,023 characters; the 1,022 left in the buffer are
        # one character short of a command. Not at a terminal, which hands
        # over nothing of a line before its end.
        pieces = (b"x" * LONGEST_READ, b"x" * (LONGEST_READ - 1))
        screens = scripted_screens(pieces)
        for row in WIRINGS:
            if row.keys == "terminal":
                continue
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.play(b"".join(pieces))
                self.assert_next_screen(game, screens[1], f"turn 1 ({LONGEST_READ} x)")
                game.end_input()
                self.assert_next_screen(game, screens[2],
                                        f"turn 2 (the end of input after {LONGEST_READ - 1} x)")
                self.assert_ends_cleanly(game)

    def assert_taken_as_stopped(self, game, when):
        """Once the game shows as stopped, stopped by SIGSTOP `when`, it is
        not taken for a game that waits for input."""
        self.assertIn(game.next_state(HELD), HELD,
                      f"{game.name}: the game's state after SIGSTOP {when}")
        self.assertFalse(game.waits_anew(), f"{game.name}: stopped {when}, the game is taken "
                         f"as waiting for input ({game.doing()})")

    def test_a_stopped_game_waits_for_nothing(self):
        # A game stopped by a signal, at its prompt or just after a move,
        # shows the read it was in or has just completed, counted already,
        # yet waits for nothing until it is continued, its screen perhaps not
        # drawn. A move typed while it is stopped is played once it goes on.
        moves = (b"a\n", b"a\n")
        screens = scripted_screens(moves)
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.process.send_signal(signal.SIGSTOP)
                self.assert_taken_as_stopped(game, "at the prompt")
                game.play(moves[0])
                self.assert_taken_as_stopped(game, f"at the prompt, {moves[0]!r} typed since")
                game.process.send_signal(signal.SIGCONT)
                self.assert_next_screen(game, screens[1], f"turn 1 ({moves[0]!r}), continued")
                game.play(moves[1])
                game.process.send_signal(signal.SIGSTOP)
                self.assert_taken_as_stopped(game, f"just after the move {moves[1]!r}")
                game.process.send_signal(signal.SIGCONT)
                self.assert_next_screen(game, screens[2], f"turn 2 ({moves[1]!r}), continued")
                game.end_input()
                self.assert_ends_cleanly(game)


class out_of_memory_on_a_terminal_test(live_test):
    """A failure line on the terminal comes after the cleared screen: a clear
    sequence still in the buffer would erase it."""

    def test_the_message_comes_after_the_cleared_screen(self):
        # The gun, the villager and the demon are one allocation each.
        for allocation in (1, 2, 3):
            with self.subTest(allocation=allocation), live_game(
                    AS_A_PERSON_PLAYS, program=DUEL_FAILING,
                    environment={"FAIL_ALLOCATION": str(allocation)}) as game:
                self.assert_exits_with(game, 1)
                self.assertEqual(game.read_screen(65536), CLEAR + b"duel: out of memory\r\n")


class screen_lost_test(live_test):
    """Standard output a full device while nothing is typed: the lost start
    screen ends the game by itself, though its input stays open; a game that
    waits for input instead fails at its wait."""

    def test_the_game_ends_at_once_with_the_write_error(self):
        lost = b"duel: write error: No space left on device\n"
        cases = (
            (wiring("input a pipe held open", "pipe", "/dev/full", "pipe"), False),
            (wiring("input a terminal", "terminal", "/dev/full", "pipe"), False),
            # A terminal whose other end has gone reads as the end of input.
            (wiring("input a hung-up terminal", "terminal", "/dev/full", "pipe"), True),
        )
        for row, hung_up in cases:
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
        print(f"\n{'FAIL' if failed else 'ERROR'}: {test}\n{text.rstrip()}", file=sys.stderr,
              flush=True)

    def printErrorList(self, flavour, errors):
        """Leaves each failure and error out of the closing report, which
        still counts them: each was printed when it happened."""


class failures_at_once_runner(unittest.TextTestRunner):
    resultclass = failures_at_once


def unseen_child():
    """Why the test cannot see what a game does, or None when it can: a
    child of its own, started as the games are and reading its input, must
    show process_look the files each look reads. A system may show a
    process its own and hide those of its children (Yama's ptrace_scope 2 or
    more), and a kernel may have no /proc/<pid>/syscall at all: every game
    would then look stuck."""
    child = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"],
                             stdin=subprocess.PIPE)
    try:
        with process_look(child.pid) as look:
            answer = look.ask("readable")
        return None if answer == "ok" else answer
    finally:
        child.stdin.close()
        child.wait()


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING "
                 "PATH_TO_PROCESS_LOOK [unittest arguments]")
    DUEL, DUEL_FAILING, PROCESS_LOOK = sys.argv[1:4]
    del sys.argv[1:4]
    unseen = unseen_child()
    if unseen is not None:
        sys.exit(f"duel_interactive_test.py: {unseen}: the test needs to read the syscall, "
                 "stat, io and exe files in /proc of the games it starts to see them wait")
    unittest.main(testRunner=failures_at_once_runner)
