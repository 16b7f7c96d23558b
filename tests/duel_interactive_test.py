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
under strace, so a screen that misses the deadline is the game's fault. The
figure is the C++ tests' own, read from wait_deadline in
tests/support/wait_deadline.h. A screen that departs from the scripted one
fails at the first byte that differs, and a game that should end by itself
fails when it has not within the deadline. Every wait of the test gives up
at that deadline, for a screen, the game's end, a stop taking hold, the game
asleep, and the end of its output and of its standard error once it has
ended, unless its test sets a shorter one (own_waits_test, below).

The deadline is the unit of the other figures. Each row has a limit besides,
ROW_LIMIT_SECONDS, two deadlines: a wait of the test itself that would never
end (a select given no timeout, a read of a descriptor that nobody closes)
fails its row by name there, with the traceback of where it waits, long
before CTest's own limit. own_waits_test, which runs first, gives each wait
a program that never does what it waits for, at a deadline of a moment, and
checks the limit, and the runner's stop at the first failure, on rows of its
own.

Beside the bytes, the test reads only what the system tells of a game
without tracing it: its end and exit status, seen by waitid without reaping
it; its state in /proc/<pid>/stat, to see that a SIGSTOP has taken hold and
that the game sleeps, and, as a hint in a failure that names that state, its
wait channel; its write calls in /proc/<pid>/io; and the flags of the open
files it shares with the game (below). Those of the winning line are
counted once the game has ended and before it is reaped, when the count is
final: each move is sent only once the screen before it is whole, so no write
call holds parts of two screens, and as many calls as screens means each
screen went out in one. (A stop by someone else can make the kernel start a
write again and count it twice: a game with a call too many is played again,
up to GAMES_FOR_THE_WRITE_CALLS games; a game that splits its screens splits
them every time.) A game whose screen finds its output full is seen to have
met it by a write call that wrote nothing (syscw up, wchar not).

An end left non-blocking is one open file that the game shares with whoever
left it so, and the test holds a descriptor of that open file too, as that
program would. Each time the game waits (for a move after the start screen
or at its prompt, for room on a full screen or a full standard error) and
once it has ended, that open
file must still be non-blocking: a game that made it blocking around a wait
of its own would leave the other program blocked meanwhile, and for good if
the game is killed during the wait.

A broken game fails every row alike, each at the deadline, so the run stops
at the first row that fails: one deadline, not one a row. The failure is
printed to standard error as it happens; the closing report counts it
without printing it again. A row that the test cannot play at all, a wiring
it has no way to set up, costs no deadline: it is reported at once, naming
the row, and the run goes on (unplayable_row).

The end of input at the prompt (Ctrl-D at a terminal) ends the game cleanly.
A screen that cannot be written ends the game at once, though its input stays
open. A failure line on standard error must come after the screen, or a clear
sequence still in the buffer erases it.

Usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING [unittest arguments]
wiring_test plays every wiring of WIRINGS; full_screen_test, those left
non-blocking.
"""

import contextlib
import io
import os
import re
import select
import signal
import socket
import stat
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


def deadline_of_the_cpp_tests():
    """wait_deadline in tests/support/wait_deadline.h, in seconds: how long
    the C++ tests wait for anything a program owes them."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support",
                        "wait_deadline.h")
    with open(path, encoding="utf-8") as header:
        found = re.search(r"^[^/\n]*\bstd::chrono::seconds\s+wait_deadline\s*[({]\s*(\d+)\s*[)}]",
                          header.read(), re.MULTILINE)
    if found is None:
        raise RuntimeError(f"{path}: no definition of wait_deadline in whole seconds, "
                           "as `std::chrono::seconds wait_deadline(N)`, for this test to share")
    return int(found.group(1))


# How long the test waits for anything the game owes it: a screen, its end, a
# stop taking hold. A turn takes milliseconds, so missing it is a fault.
DEADLINE_SECONDS = deadline_of_the_cpp_tests()
# How long one row may take, played whole. Each wait that gives up ends its
# row, so a row waits out one deadline at most: past two, a wait of the test's
# own has no deadline, and the row fails by name (past_its_limit).
ROW_LIMIT_SECONDS = 2 * DEADLINE_SECONDS
# The deadline of own_waits_test, whose programs never do what it waits for:
# its rows need no more than a moment to show that each wait gives up.
SHORT_DEADLINE_SECONDS = 0.1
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

# What a wiring's fields may say.
KEYS = ("pipe", "terminal", "socket")
# Besides these, a screen may be the path of a device under /dev, written to
# and never read.
SCREENS = ("pipe", "terminal", "the keys' terminal", "the keys' socket", "file")
ERRORS = ("pipe", "full pipe", "screen")
# The screens that live_game can make full before the game starts: a pipe, by
# filling it, and the one terminal, by stopping its output.
SCREENS_MADE_FULL = ("pipe", "the keys' terminal")


class wiring(NamedTuple):
    """What the game reads, writes to and writes its errors to."""

    name: str
    keys: str  # one of KEYS
    screen: str  # one of SCREENS, or the path of a device
    # "pipe"; "full pipe", one left non-blocking and full of FILLER when the
    # game starts, as another program sharing it may leave it; or "screen":
    # onto the screen's terminal
    errors: str
    # The game's ends left non-blocking, as another program sharing them may
    # leave them: a read that finds nothing and a write that finds no room are
    # then waited on in poll.
    non_blocking: bool = False


# As a program plays: a pipe each for input, output and error.
TWO_PIPES = wiring("two pipes", "pipe", "pipe", "pipe")
TWO_PIPES_LEFT_NON_BLOCKING = TWO_PIPES._replace(name="two pipes left non-blocking",
                                                 non_blocking=True)
# As a person plays: one terminal is standard input, output and error.
AS_A_PERSON_PLAYS = wiring("one terminal for both", "terminal", "the keys' terminal", "screen")

# Every way the game meets whoever plays it.
WIRINGS = (
    TWO_PIPES,
    TWO_PIPES_LEFT_NON_BLOCKING,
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

# The programs own_waits_test plays in place of the game, each to make a wait
# of the test give up: it never does what the wait waits for, or does what
# the game must not.
NEVER_WRITES = ("sleep", "60")  # nor reads, nor ends, until it is killed
SPINS = ("/bin/sh", "-c", "while :; do :; done")  # never sleeps
ENDS = ("true",)
# It ends at once, but the sleep it started, in its process group, holds its
# output and its standard error open until the game's group is killed.
ENDS_LEAVING_ITS_OUTPUT_OPEN = ("/bin/sh", "-c", "sleep 60 & exit 0")
# Each makes its standard input, shared and left non-blocking, blocking: one
# then shows the prompt and waits, the other ends.
WAITS_WITH_ITS_INPUT_BLOCKING = (
    sys.executable, "-c",
    "import os, time; os.set_blocking(0, True); os.write(1, b'> '); time.sleep(60)")
ENDS_WITH_ITS_INPUT_BLOCKING = (sys.executable, "-c", "import os; os.set_blocking(0, True)")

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


class unplayable_row(Exception):
    """A row the test has no way to set up, a fault of its own table: it is
    reported at once, and the run goes on (see failures_at_once)."""


class past_its_limit(Exception):
    """A row still running at its limit (live_test.row_limit)."""


def what_keeps_from_playing(row, screen_full=False):
    """Why live_game cannot wire the game as `row` says (and, with
    `screen_full`, make its screen full), or None when it can."""
    if row.keys not in KEYS:
        return f"its keys, {row.keys!r}, are none of {', '.join(KEYS)}"
    if row.screen not in SCREENS:
        try:
            device = row.screen.startswith("/dev/") and stat.S_ISCHR(os.stat(row.screen).st_mode)
        except OSError:
            device = False
        if not device:
            return (f"its screen, {row.screen!r}, is none of {', '.join(SCREENS)}, "
                    "nor the path of a device")
    if row.screen.startswith("the keys' ") and row.screen != f"the keys' {row.keys}":
        return f"its screen, {row.screen!r}, is not its keys, {row.keys!r}"
    if row.errors not in ERRORS:
        return f"its standard error, {row.errors!r}, is none of {', '.join(ERRORS)}"
    if row.errors == "screen" and row.screen not in ("terminal", "the keys' terminal"):
        return f"its standard error is its screen, but the screen, {row.screen!r}, is no terminal"
    if screen_full and not (row.non_blocking and row.screen in SCREENS_MADE_FULL):
        return (f"its screen, {row.screen!r}, {'' if row.non_blocking else 'blocking, '}cannot "
                "be made full: live_game fills only a screen left non-blocking, one of "
                f"{', '.join(map(repr, SCREENS_MADE_FULL))}")
    return None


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
    stat_text = proc_text(pid, "stat")
    fields = stat_text.rpartition(")")[2].split() if stat_text else []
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


def fill(pipe):
    """Fills the non-blocking pipe `pipe` to its capacity with FILLER; gives
    how many bytes that took."""
    filled = 0
    while True:
        try:
            filled += os.write(pipe, FILLER * 4096)
        except BlockingIOError:
            return filled


def read_from(end, most, deadline, is_file=False, ended=None):
    """Reads at most `most` bytes of `end`, waiting for the first until
    `deadline` (on time.monotonic's clock). Gives them; b"" once it has
    ended; None at the deadline. A regular file (`is_file`) is always
    "readable", at its end too, and is read again every LOOK_SECONDS; its end
    is the output's once `ended()` says that its writer has ended."""
    while True:
        left = max(0.0, deadline - time.monotonic())
        if is_file:
            chunk = os.read(end, most)
            if chunk or ended():
                return chunk or os.read(end, most)
            if left == 0:
                return None
            time.sleep(min(LOOK_SECONDS, left))
            continue
        if not select.select([end], [], [], left)[0]:
            return None
        try:
            return os.read(end, most)
        except OSError:  # the game has gone and the terminal is closed
            return b""


def read_up_to(read, length, deadline):
    """Reads with `read`, which takes at most so many bytes by a deadline as
    read_from does, until `length` bytes have arrived (with None, every byte
    there is), the output has ended or `deadline` has passed. Gives the bytes
    and whether the output ended."""
    taken = b""
    while length is None or len(taken) < length:
        chunk = read(65536 if length is None else length - len(taken), deadline)
        if not chunk:
            return taken, chunk is not None
        taken += chunk
    return taken, False


class live_game:
    """The game, started as every game here is, by subprocess (so that it
    starts with the signal handling a shell gives), in a process group of its
    own, wired as `row` says: `program` (duel by default; a command, as a
    tuple), started through `launcher` when one is given (a command that
    becomes the program), with `environment` added to the test's own, and
    `typed_first` already in its input when it starts, so that no race can
    let the game read it before it is there. With `screen_full`, its output,
    left non-blocking, has no room when the game starts: a pipe is full of
    FILLER, a terminal's output is stopped (as by Ctrl-S); make_room gives it
    room. Every wait gives up after `deadline` seconds, unless given a time
    of its own. Use it in a with statement: at its end the game's process
    group is killed, the game reaped and every end closed. A row it cannot
    set up raises unplayable_row before anything is opened."""

    def __init__(self, row, program=None, environment=None, typed_first=b"", launcher=(),
                 screen_full=False, deadline=DEADLINE_SECONDS):
        problem = what_keeps_from_playing(row, screen_full)
        if problem is not None:
            raise unplayable_row(f"{row.name}: {problem}")
        self.name = row.name
        self.deadline = deadline
        self.process = None
        self.pidfd = None  # the game's, for its signals: its pid could be another's once reaped
        self.ours = []  # our ends of the pipes, terminals and socket, while open
        # A descriptor of each open file the game shares with whoever left it
        # non-blocking, by what the game has it as, while the game runs.
        self.shared = {}
        self.keys_at_terminal = row.keys == "terminal"
        self.keys_at_socket = row.keys == "socket"
        self.screen_at_terminal = row.screen in ("terminal", "the keys' terminal")
        self.screen_is_file = row.screen == "file"
        self.screen = None  # where the screen is read, unless nobody reads it
        self.error_end = None  # where standard error is read, unless it is the screen
        self.input_ended = False
        self.final_io = None  # /proc/<pid>/io once the game has ended, before it is reaped
        self.filler = 0  # bytes of FILLER ahead of the screen
        self.error_filler = 0  # bytes of FILLER ahead of standard error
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
            elif row.screen.startswith("the keys' "):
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
                for name, end in ({"standard input": game_in, "standard output": game_out}
                                  if game_in != game_out
                                  else {"standard input and output": game_in}).items():
                    os.set_blocking(end, False)
                    self.shared[name] = os.dup(end)
            if screen_full:
                if row.screen == "pipe":
                    self.filler = fill(game_out)
                else:
                    self.stopped_terminal = os.dup(game_out)
                    termios.tcflow(self.stopped_terminal, termios.TCOOFF)

            if row.errors == "screen":
                game_errors = game_out
            else:
                self.error_end, game_errors = os.pipe()
                self.ours.append(self.error_end)
                game_ends.append(game_errors)
                if row.errors == "full pipe":
                    os.set_blocking(game_errors, False)
                    self.error_filler = fill(game_errors)
                    self.shared["standard error"] = os.dup(game_errors)
            self.process = subprocess.Popen(
                [*launcher, *(program or (DUEL,))], stdin=game_in, stdout=game_out,
                stderr=game_errors, process_group=0,
                env=None if environment is None else {**os.environ, **environment})
            self.pidfd = os.pidfd_open(self.process.pid)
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
        """Kills the game's process group (the game, and whatever it left
        holding its ends) if the game is not yet reaped, reaps it, and closes
        every end. Until the game is reaped its pid, and so its group's, is its
        own; Popen keeps the status of a game it has reaped, and never signals
        it again."""
        try:
            if self.process is not None and self.process.returncode is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        finally:
            if self.pidfd is not None:
                os.close(self.pidfd)
                self.pidfd = None
            if self.stopped_terminal is not None:
                os.close(self.stopped_terminal)
                self.stopped_terminal = None
            self.release_shared()
            while self.ours:
                os.close(self.ours.pop())

    def send(self, signal_number):
        """Sends the game `signal_number` through its pidfd; a game already
        reaped gets nothing."""
        with contextlib.suppress(ProcessLookupError):
            signal.pidfd_send_signal(self.pidfd, signal_number)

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

    def made_blocking(self):
        """What the game has of the shared open files (see `shared`) that is
        no longer non-blocking, in words."""
        return [name for name, end in self.shared.items() if os.get_blocking(end)]

    def release_shared(self):
        """Closes our descriptors of the open files the game shares, so that
        its output and standard error end with the game."""
        while self.shared:
            os.close(self.shared.popitem()[1])

    def as_shown(self, screen):
        """`screen` as it arrives: a terminal turns each line end into CR LF."""
        return screen.replace(b"\n", b"\r\n") if self.screen_at_terminal else screen

    def end_of(self):
        """How the game ended, in words ("status 0", "signal 9"), or None
        while it goes on. It is not reaped: its process id stays its own, and
        /proc/<pid>/io holds its final counts until it is."""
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

    def wait_for(self, condition, seconds=None):
        """True once `condition()` holds, looked at every LOOK_SECONDS; False
        once `seconds` have passed, the game's deadline unless given."""
        deadline = time.monotonic() + (self.deadline if seconds is None else seconds)
        while not condition():
            if time.monotonic() >= deadline:
                return False
            time.sleep(LOOK_SECONDS)
        return True

    def ended(self, seconds=None):
        """True once the game has ended, False at the deadline."""
        return self.wait_for(lambda: self.end_of() is not None, seconds)

    def asleep(self):
        """True once /proc shows the game asleep, False at the deadline. A
        game that has written what it owes and waits, for a move or for room,
        sleeps in poll or in a read; one that never sleeps spins."""
        return self.wait_for(lambda: state_of(self.process.pid) == "S")

    def stop_game(self):
        """Stops the game with SIGSTOP, and gives True once /proc shows it
        stopped, or False at the deadline. A signal is sent again at each
        look, should anyone have continued it meanwhile."""
        def stopped():
            self.send(signal.SIGSTOP)
            return state_of(self.process.pid) in HELD
        return self.wait_for(stopped)

    def read_some(self, most, deadline):
        """Reads at most `most` bytes of the screen, as read_from does."""
        if self.screen is None:
            return b""
        return read_from(self.screen, most, deadline, self.screen_is_file,
                         lambda: self.end_of() is not None)

    def read_some_errors(self, most, deadline):
        """Reads at most `most` bytes of standard error, as read_from does."""
        if self.error_end is None:
            return b""
        return read_from(self.error_end, most, deadline)

    def next_screen(self, shown):
        """Reads the screen until the next len(shown) bytes have arrived, they
        depart from `shown`, the output ends or the deadline passes; never
        more, so that a byte too many shows in the next screen. Gives the bytes
        that arrived and what ended the reading: WHOLE, DEPARTS, ENDED or LATE."""
        arrived = b""
        deadline = time.monotonic() + self.deadline
        while True:
            if not shown.startswith(arrived):
                return arrived, DEPARTS
            if len(arrived) == len(shown):
                return arrived, WHOLE
            chunk = self.read_some(len(shown) - len(arrived), deadline)
            if chunk is None:
                return arrived, LATE
            if not chunk:
                return arrived, ENDED
            arrived += chunk

    def read_screen(self, length, seconds=None):
        """Reads `length` more bytes of the screen, or what came before
        `seconds` (the deadline unless given) ran out or the output ended."""
        seconds = self.deadline if seconds is None else seconds
        return read_up_to(self.read_some, length, time.monotonic() + seconds)[0]

    def rest_of_screen(self):
        """Reads the screen to its end, within the deadline: gives the bytes
        and whether the output ended."""
        return read_up_to(self.read_some, None, time.monotonic() + self.deadline)

    def read_errors(self, length):
        """Reads `length` bytes of standard error, or what came before the
        deadline or its end."""
        return read_up_to(self.read_some_errors, length, time.monotonic() + self.deadline)[0]

    def rest_of_errors(self):
        """Reads standard error to its end, within the deadline: gives the
        bytes and whether it ended. What the game wrote onto the screen's
        terminal is among the screen's bytes."""
        return read_up_to(self.read_some_errors, None, time.monotonic() + self.deadline)


class live_test(unittest.TestCase):
    """What every test of a live game checks: each screen as it arrives, and
    the game's end. Every wait gives up after `deadline` seconds, and each
    row of a table (see `each`) fails by name once it has run for
    `row_limit`, as does the part of a test before its first row."""

    deadline = DEADLINE_SECONDS
    row_limit = ROW_LIMIT_SECONDS
    start_screen = None  # the first screen of every game, once scripted_screens has played one

    def run(self, result=None):
        # Why each row of the table being played (see `each`) cannot be
        # played; None outside a table.
        self.unplayable = None
        # The limit is an alarm, whose handler raises past_its_limit in
        # whatever the row is doing, a blocking call included. A test run
        # from within another's row (as own_waits_test does) puts back the
        # outer row's alarm, and what was left of its time, once it is done.
        outer_handler = signal.signal(signal.SIGALRM, self.past_the_row_limit)
        outer_left, _ = signal.setitimer(signal.ITIMER_REAL, self.row_limit)
        started = time.monotonic()
        try:
            return super().run(result)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, outer_handler)
            if outer_left > 0:
                signal.setitimer(signal.ITIMER_REAL,
                                 max(outer_left - (time.monotonic() - started), LOOK_SECONDS))

    def past_the_row_limit(self, _signal, _frame):
        raise past_its_limit(f"still running {self.row_limit:g} s into the row, past every "
                             "deadline of its waits: a wait of the test itself has none (the "
                             "traceback shows where it waits)")

    def each(self, rows):
        """`rows` one by one, each with row_limit seconds to run, and each to
        be played under `row`. A table stops at its first failing row, as the
        run does at its first failure: unittest's failfast (see
        failures_at_once_runner) ends a test at its first failing subtest.
        Once the table is done, the rows the test could not play are reported
        together (unplayable_row), and the run goes on."""
        self.unplayable = []
        for row in rows:
            signal.setitimer(signal.ITIMER_REAL, self.row_limit)
            yield row
        if self.unplayable:
            raise unplayable_row("; ".join(self.unplayable))

    @contextlib.contextmanager
    def row(self, *name, **params):
        """One row of a table, as a subTest called `name` and `params`. A row
        the test cannot play (unplayable_row) is kept for `each` to report, so
        that the rest of the table is played all the same; outside a table, it
        fails its subTest."""
        with self.subTest(*name, **params):
            try:
                yield
            except unplayable_row as problem:
                if self.unplayable is None:
                    raise
                self.unplayable.append(str(problem))

    def live_game(self, row, **options):
        """A live_game whose waits have this test's deadline."""
        return live_game(row, deadline=self.deadline, **options)

    def scripted_screens(self, moves, program=None):
        """The screens of the game played from a script, its input a pipe
        holding every move: the start screen, then one screen a move, each
        starting with the clear sequence. A live game must show the same
        bytes, one screen at a time."""
        script = ", ".join(in_brief(move) for move in moves)
        try:
            played = subprocess.run(program or (DUEL,), input=b"".join(moves),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    timeout=self.deadline)
        except subprocess.TimeoutExpired as expired:
            self.fail(f"the scripted game of {script} has not ended within "
                      f"{self.deadline:g} s; it wrote {len(expired.stdout or b'')} bytes")
        self.assertEqual(played.returncode, 0, f"the scripted game of {script}: the status "
                         f"(standard error {in_brief(played.stderr)})")
        screens = [CLEAR + screen for screen in played.stdout.split(CLEAR)[1:]]
        self.assertEqual(len(screens), len(moves) + 1,
                         f"the scripted game of {script}: its screens, one a move and the start "
                         f"screen, in {in_brief(played.stdout)}")
        self.start_screen = screens[0]
        return screens

    def assert_next_screen(self, game, screen, name):
        """The next bytes on the screen are `screen`, the one called `name`,
        whole within the deadline. The start screen, and a screen that ends
        with the prompt, leave the game waiting for a move while its input
        is open: see assert_waits_non_blocking."""
        shown = game.as_shown(screen)
        arrived, end = game.next_screen(shown)
        where = f"{game.name}, {name}"
        if end == WHOLE:
            if (screen == self.start_screen or screen.endswith(PROMPT)) and not game.input_ended:
                self.assert_waits_non_blocking(game, f"after {name}")
            return
        if end == DEPARTS:
            at = next(i for i, (a, b) in enumerate(zip(arrived, shown)) if a != b)
            around = slice(max(0, at - SHOWN_BYTES // 2), at + SHOWN_BYTES // 2)
            self.fail(f"{where}: the screen departs from the scripted game's at byte {at} of "
                      f"{len(shown)}: it shows {escaped(arrived[around])}, not "
                      f"{escaped(shown[around])}")
        how = (f"within {game.deadline:g} s" if end == LATE
               else "before the output ended")
        self.fail(f"{where}: {len(arrived)} of {len(shown)} bytes of the screen arrived {how} "
                  f"({game.doing()}); the last to arrive: {escaped(arrived[-SHOWN_BYTES:])}, "
                  f"the first missing: {escaped(shown[len(arrived):][:SHOWN_BYTES])}")

    def assert_waits_non_blocking(self, game, when):
        """For a game that shares open files left non-blocking (see
        live_game.shared): once it is seen asleep, waiting, within the
        deadline, each of them is still non-blocking. Nothing to check for a
        game that shares none."""
        if not game.shared:
            return
        where = f"{game.name}, {when}"
        if not game.asleep():
            self.fail(f"{where}: the game is not seen asleep within {game.deadline:g} s, "
                      f"where it should wait ({game.doing()})")
        made_blocking = game.made_blocking()
        if made_blocking:
            self.fail(f"{where}: while the game waits ({game.doing()}), its "
                      f"{' and '.join(made_blocking)} is blocking, where whoever shares it with "
                      "the game left it non-blocking: a read or write of theirs would now wait")

    def assert_met_full_output(self, game):
        """Within the deadline, /proc/<pid>/io shows the game has made a
        write call that wrote nothing: it has met the full output."""
        where = f"{game.name}, the start screen, into a full output"
        counts = None

        def written_or_called():
            nonlocal counts
            counts = io_of(game.process.pid)
            return counts is None or counts["wchar"] > 0 or counts["syscw"] > 0

        if not game.wait_for(written_or_called):
            self.fail(f"{where}: no write call within {game.deadline:g} s ({game.doing()})")
        if counts is None or counts["wchar"] > 0:
            ended = game.end_of() is not None
            errors = game.rest_of_errors()[0] if ended else b""
            written = "its counts unread" if counts is None else (
                f"{counts['wchar']} bytes written though the screen had no room")
            self.fail(f"{where}: {written} ({game.doing()}"
                      f"{f'; standard error: {in_brief(errors)}' if errors else ''})")

    def assert_stopped(self, game, when):
        """Stops the game `when` it says, and sees it stopped in /proc."""
        self.assertTrue(game.stop_game(), f"{game.name}: the game is not seen stopped within "
                        f"{game.deadline:g} s of SIGSTOP {when} ({game.doing()})")

    def assert_exits_with(self, game, status):
        """The game ends by itself, within the deadline, with `status`. Its
        counts in /proc/<pid>/io are kept, final, and the open files it shares
        (if any) are still non-blocking; then they are let go, so that its
        output and standard error can end."""
        if not game.ended():
            self.fail(f"{game.name}: the game has not ended within {game.deadline:g} s "
                      f"({game.doing()}), where it should end with status {status}")
        game.final_io = io_of(game.process.pid)
        made_blocking = game.made_blocking()
        game.release_shared()
        if made_blocking:
            self.fail(f"{game.name}: once the game has ended, its {' and '.join(made_blocking)} "
                      "is blocking, where whoever shares it with the game left it non-blocking")
        self.assertEqual(game.end_of(), f"status {status}", f"{game.name}: how the game ended")

    def assert_rest_of_screen(self, game, expected, what):
        """Once the game has ended, the rest of the screen is `expected`, and
        the output ends within the deadline."""
        rest, ended = game.rest_of_screen()
        if not ended:
            self.fail(f"{game.name}: the screen has not ended within {game.deadline:g} s of the "
                      f"game's end; {what}, {in_brief(rest)} arrived")
        self.assertEqual(rest, expected, f"{game.name}: {what}")

    def assert_errors(self, game, expected):
        """Once the game has ended, what is left of its standard error is
        `expected`, and it ends within the deadline."""
        errors, ended = game.rest_of_errors()
        if not ended:
            self.fail(f"{game.name}: standard error has not ended within {game.deadline:g} s "
                      f"of the game's end; {in_brief(errors)} arrived")
        self.assertEqual(errors, expected, f"{game.name}: standard error")

    def assert_ends_cleanly(self, game):
        """Status 0, nothing after its last screen and nothing on standard
        error."""
        self.assert_exits_with(game, 0)
        self.assert_rest_of_screen(game, b"", "after the last screen")
        self.assert_errors(game, b"")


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
        launched = TWO_PIPES._replace(name=f"{TWO_PIPES.name}, started by a launcher")
        rows = (*((row, ()) for row in WIRINGS), (launched, BY_A_LAUNCHER))
        for row, launcher in self.each(rows):
            with self.row(row.name):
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
        with self.live_game(row, launcher=launcher) as game:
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
            with self.row(row.name), self.live_game(row) as game:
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
            with self.row(row.name), self.live_game(row, typed_first=b"s") as game:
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
            with self.row(row.name), self.live_game(row) as game:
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
            with self.row(row.name), self.live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                game.play(b"".join(pieces))
                self.assert_next_screen(game, screens[1], f"turn 1 ({LONGEST_COMMAND} x)")
                game.end_input()
                self.assert_next_screen(game, screens[2],
                                        f"turn 2 (the end of input after {LONGEST_COMMAND - 1} x)")
                self.assert_ends_cleanly(game)

    def test_a_stopped_game_goes_on_when_continued(self):
        # A game stopped by a signal, at its prompt where it waits for the
        # move or just after a move, halfway through its turn perhaps, draws
        # each screen whole once it is continued. A move typed while it is
        # stopped is played once it goes on.
        moves = (b"a\n", b"a\n")
        screens = self.scripted_screens(moves)
        for row in self.each(WIRINGS):
            with self.row(row.name), self.live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start screen")
                self.assert_stopped(game, "at the prompt")
                game.play(moves[0])
                game.send(signal.SIGCONT)
                self.assert_next_screen(game, screens[1],
                                        f"turn 1 ({moves[0]!r}, typed while stopped), continued")
                game.play(moves[1])
                self.assert_stopped(game, f"just after the move {moves[1]!r}")
                game.send(signal.SIGCONT)
                self.assert_next_screen(game, screens[2], f"turn 2 ({moves[1]!r}), continued")
                game.end_input()
                self.assert_ends_cleanly(game)


class full_screen_test(live_test):
    """An output left non-blocking that has no room when the game starts: a
    pipe full to its capacity, or a terminal whose output is stopped (as by
    Ctrl-S). The game's first write finds it full and takes nothing; the
    game must then wait for room, the output still non-blocking for whoever
    shares it, and every byte of the screen arrives once there is some.
    Whoever left the output non-blocking may have left the input so too: the
    game then waits for each move in poll as well. Every wiring of `wirings`
    left non-blocking is played here: one whose screen live_game cannot make
    full is reported, as a row the test cannot play, once the others have
    been."""

    wirings = WIRINGS

    def test_the_screen_arrives_once_there_is_room(self):
        moves = (b"a\n",)
        screens = self.scripted_screens(moves)
        for row in self.each(row for row in self.wirings if row.non_blocking):
            with self.row(row.name):
                self.play_into_a_full_screen(row, moves, screens)

    def play_into_a_full_screen(self, row, moves, screens):
        """Plays `moves` wired as `row` says, the screen full at the start."""
        with self.live_game(row, screen_full=True) as game:
            self.assert_met_full_output(game)
            self.assert_waits_non_blocking(game, "waiting for room for the start screen")
            self.make_room(game)
            self.assert_next_screen(game, screens[0], "the start screen, once there is room")
            game.play(moves[0])
            self.assert_next_screen(game, screens[1], f"turn 1 ({moves[0]!r})")
            game.end_input()
            self.assert_ends_cleanly(game)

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


class full_error_output_test(live_test):
    """A failure line into a standard error left non-blocking and full, as
    another program sharing the pipe may leave it: the game waits for room,
    the pipe still non-blocking for that program all the while, and the whole
    line arrives once there is room."""

    def test_the_failure_line_waits_for_room(self):
        cases = (
            (wiring("standard error a full pipe, out of memory at the start", "pipe", "pipe",
                    "full pipe"), (DUEL_FAILING,), {"FAIL_ALLOCATION": "1"},
             b"duel: out of memory\n"),
            (wiring("standard error a full pipe, the screen a full device", "pipe", "/dev/full",
                    "full pipe"), None, None, b"duel: write error: No space left on device\n"),
        )
        for row, program, environment, line in self.each(cases):
            with self.row(row.name), self.live_game(row, program=program,
                                                        environment=environment) as game:
                self.assert_waits_non_blocking(game, "with its failure line for a full "
                                               "standard error")
                taken = game.read_errors(game.error_filler)
                self.assertEqual(taken, FILLER * game.error_filler,
                                 f"{row.name}: the filler ahead of the failure line")
                self.assert_exits_with(game, 1)
                self.assert_errors(game, line)


class out_of_memory_on_a_terminal_test(live_test):
    """A failure line on the terminal comes after the cleared screen: a clear
    sequence still in the buffer would erase it."""

    def test_the_message_comes_after_the_cleared_screen(self):
        # The gun, the villager and the demon are one allocation each.
        for allocation in self.each((1, 2, 3)):
            with self.row(allocation=allocation), self.live_game(
                    AS_A_PERSON_PLAYS, program=(DUEL_FAILING,),
                    environment={"FAIL_ALLOCATION": str(allocation)}) as game:
                self.assert_exits_with(game, 1)
                self.assert_rest_of_screen(game, CLEAR + b"duel: out of memory\r\n",
                                           "the screen and its failure line")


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
            with self.row(row.name), self.live_game(row) as game:
                if hung_up:
                    game.hang_up()
                self.assert_exits_with(game, 1)
                self.assert_errors(game, lost)


class own_waits_test(live_test):
    """The test's own machinery, on programs that never do what it waits for
    (or do what the game must not): each wait gives up by name at its
    deadline, a wait that never would fails its row by name at the row's
    limit, and the run stops at its first failure, but not at a row the test
    cannot play. What most of these rows wait for never comes, so their
    deadline is a moment, SHORT_DEADLINE_SECONDS, and their limit one
    deadline of the others; the two whose program does show its prompt, or
    end, wait for that with the others' deadline."""

    deadline = SHORT_DEADLINE_SECONDS
    row_limit = DEADLINE_SECONDS

    def test_each_wait_gives_up_at_its_deadline(self):
        within = f"within {self.deadline:g} s"

        def a_screen():
            with self.live_game(TWO_PIPES, program=NEVER_WRITES) as game:
                self.assert_next_screen(game, CLEAR, "a screen")

        def the_end():
            with self.live_game(TWO_PIPES, program=NEVER_WRITES) as game:
                self.assert_exits_with(game, 0)

        def stopped():
            with self.live_game(TWO_PIPES, program=ENDS) as game:
                # An ended game, not yet reaped, is never seen stopped.
                self.assertTrue(game.ended(DEADLINE_SECONDS), f"{ENDS}: {game.doing()}")
                self.assert_stopped(game, "once it has ended")

        def asleep():
            with self.live_game(TWO_PIPES_LEFT_NON_BLOCKING, program=SPINS) as game:
                self.assert_waits_non_blocking(game, "spinning")

        def a_write_call():
            with self.live_game(TWO_PIPES_LEFT_NON_BLOCKING, program=NEVER_WRITES,
                                screen_full=True) as game:
                self.assert_met_full_output(game)

        def the_screens_end():
            with self.live_game(TWO_PIPES, program=ENDS_LEAVING_ITS_OUTPUT_OPEN) as game:
                self.assertTrue(game.ended(DEADLINE_SECONDS), game.doing())
                self.assert_rest_of_screen(game, b"", "after the end")

        def the_errors_end():
            with self.live_game(TWO_PIPES, program=ENDS_LEAVING_ITS_OUTPUT_OPEN) as game:
                self.assertTrue(game.ended(DEADLINE_SECONDS), game.doing())
                self.assert_errors(game, b"")

        def the_scripted_games_end():
            self.scripted_screens((b"a\n",), program=NEVER_WRITES)

        # These two programs do show their prompt and end: the game's own
        # deadline is theirs.
        def non_blocking_while_it_waits():
            with live_game(TWO_PIPES_LEFT_NON_BLOCKING,
                           program=WAITS_WITH_ITS_INPUT_BLOCKING) as game:
                self.assert_next_screen(game, PROMPT, "its prompt")

        def non_blocking_once_ended():
            with live_game(TWO_PIPES_LEFT_NON_BLOCKING,
                           program=ENDS_WITH_ITS_INPUT_BLOCKING) as game:
                self.assert_exits_with(game, 0)

        cases = (
            ("a screen arrives", a_screen,
             f"0 of {len(CLEAR)} bytes of the screen arrived {within}"),
            ("the game ends", the_end, f"the game has not ended {within}"),
            ("the game shows stopped", stopped, f"the game is not seen stopped {within}"),
            ("the game sleeps", asleep, f"the game is not seen asleep {within}"),
            ("a write call into the full screen", a_write_call, f"no write call {within}"),
            ("the screen ends", the_screens_end, f"the screen has not ended {within}"),
            ("standard error ends", the_errors_end, f"standard error has not ended {within}"),
            ("the scripted game ends", the_scripted_games_end, f"has not ended {within}"),
            ("the shared input stays non-blocking while the game waits",
             non_blocking_while_it_waits, "its standard input is blocking"),
            ("the shared input stays non-blocking once the game has ended",
             non_blocking_once_ended, "once the game has ended, its standard input is blocking"),
        )
        for name, wait, gives_up in self.each(cases):
            with self.row(name):
                with self.assertRaises(self.failureException) as raised:
                    wait()
                self.assertIn(gives_up, str(raised.exception))

    def test_a_wait_that_never_ends_fails_its_row_at_the_limit(self):
        # In a row, and in the part of a test before its first row.
        never_written, writer = os.pipe()
        try:
            class waits_with_no_deadline(live_test):
                row_limit = SHORT_DEADLINE_SECONDS

                def wait(self):
                    # As good as for ever, next to the row's limit.
                    select.select([never_written], [], [], DEADLINE_SECONDS)

                def test_in_a_row(self):
                    for row in self.each(("the row that waits",)):
                        with self.subTest(row):
                            self.wait()

                def test_before_its_rows(self):
                    self.wait()

            result = unittest.TestResult()
            for name in ("test_in_a_row", "test_before_its_rows"):
                waits_with_no_deadline(name).run(result)
        finally:
            os.close(never_written)
            os.close(writer)
        self.assertEqual(result.failures, [], "the waits with no deadline")
        reports = {str(test).partition(" ")[0]: (str(test), report)
                   for test, report in result.errors}
        self.assertEqual(sorted(reports), ["test_before_its_rows", "test_in_a_row"],
                         f"the waits with no deadline: errors {result.errors}")
        self.assertIn("[the row that waits]", reports["test_in_a_row"][0])
        for test, report in reports.values():
            with self.subTest(test):
                self.assertIn(f"past_its_limit: still running {SHORT_DEADLINE_SECONDS:g} s into "
                              "the row", report)
                self.assertIn("select.select([never_written], [], [], DEADLINE_SECONDS)", report,
                              "the traceback of where it waits")

    def test_the_run_stops_at_its_first_failure(self):
        played = []

        class two_failing_rows(live_test):
            def test_a_table(self):
                for row in self.each(("the first row", "the second row")):
                    with self.subTest(row):
                        played.append(row)
                        self.fail(f"{row} fails")

            def test_after_it(self):
                played.append("the next test")

        shown = self.run_quietly(two_failing_rows("test_a_table"),
                                 two_failing_rows("test_after_it"))
        self.assertEqual(played, ["the first row"], "what was played")
        self.assertIn("FAIL: test_a_table", shown)
        self.assertIn("[the first row]", shown)
        self.assertIn("the first row fails\n(the run stops here", shown)

    def test_a_row_the_test_cannot_play_lets_the_others_report(self):
        # The rows after it in its table, and the tests after it.
        played = []
        fillable = TWO_PIPES_LEFT_NON_BLOCKING
        misspelt = wiring("a misspelt screen", "pipe", "pipes", "pipe")

        class with_an_unfillable_screen(full_screen_test):
            wirings = (fillable, wiring("a regular file left non-blocking", "pipe", "file",
                                        "pipe", non_blocking=True),
                       fillable._replace(name="the row after it"))

            def play_into_a_full_screen(self, row, *_):
                with self.live_game(row, program=NEVER_WRITES, screen_full=True):
                    played.append(row.name)

        class with_a_misspelt_screen(live_test):
            def test_it(self):
                for row in self.each((misspelt, fillable._replace(name="the next row"))):
                    with self.row(row.name), self.live_game(row, program=NEVER_WRITES):
                        played.append(row.name)

            def test_after_it(self):
                played.append("the next test")

        shown = self.run_quietly(
            with_an_unfillable_screen("test_the_screen_arrives_once_there_is_room"),
            with_a_misspelt_screen("test_it"), with_a_misspelt_screen("test_after_it"))
        self.assertEqual(played, [fillable.name, "the row after it", "the next row",
                                  "the next test"], f"what was played, in {shown}")
        self.assertIn("unplayable_row: a regular file left non-blocking: its screen, 'file', "
                      "cannot be made full", shown)
        self.assertIn("unplayable_row: a misspelt screen: its screen, 'pipes', is none of", shown)
        self.assertEqual(shown.count("(a row the test cannot play: the run goes on)"), 2, shown)
        self.assertNotIn("FAIL:", shown)

    @staticmethod
    def run_quietly(*tests):
        """Runs `tests` as the live test is run, with its runner: gives what
        it printed to standard error as each failure happened."""
        shown = io.StringIO()
        with contextlib.redirect_stderr(shown):
            failures_at_once_runner(stream=io.StringIO()).run(unittest.TestSuite(tests))
        return shown.getvalue()


class failures_at_once(unittest.TextTestResult):
    """Prints each failure and error to standard error the moment it happens,
    before unittest's own report at the end, which counts them: a run that is
    stopped part-way still shows which rows failed and why. A row the test
    cannot play (unplayable_row) does not stop the run: it costs no
    deadline."""

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.tell(test, err)

    def addError(self, test, err):
        stopping = self.shouldStop
        super().addError(test, err)
        self.go_on_after(err, stopping)
        self.tell(test, err)

    def addSubTest(self, test, subtest, err):
        stopping = self.shouldStop
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.go_on_after(err, stopping)
            self.tell(subtest, err)

    def go_on_after(self, err, stopping):
        """Undoes failfast's stop for a row the test cannot play. The rest of
        its table is not played: unittest ends a test at its first failing
        subtest under failfast."""
        if issubclass(err[0], unplayable_row):
            self.shouldStop = stopping

    def tell(self, test, err):
        failed = issubclass(err[0], getattr(test, "failureException", AssertionError))
        if failed or issubclass(err[0], unplayable_row):
            text = "".join(traceback.format_exception_only(err[0], err[1]))
        else:
            text = "".join(traceback.format_exception(*err))
        after = ("(a row the test cannot play: the run goes on)"
                 if issubclass(err[0], unplayable_row)
                 else "(the run stops here: the rows after it are not played)")
        print(f"\n{'FAIL' if failed else 'ERROR'}: {test}\n{text.rstrip()}\n{after}",
              file=sys.stderr, flush=True)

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
    """The test's own waits first: they play no game and take a moment, and
    every other row relies on them. Then the wirings: a broken game shows most
    plainly there, at the first screen it keeps back, and the run stops at
    the first failure."""
    cases = (own_waits_test, wiring_test, full_screen_test, full_error_output_test,
             screen_lost_test, out_of_memory_on_a_terminal_test)
    return unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING "
                 "[unittest arguments]")
    DUEL, DUEL_FAILING = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(testRunner=failures_at_once_runner)
