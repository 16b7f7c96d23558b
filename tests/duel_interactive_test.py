"""duel played live: by a person at a (pseudo-)terminal, and by a program at
the other end of its pipes, or writing to a file, that reads each screen
before its next move.

The prompt has no line end, so whatever the game's input and output are, the
whole turn, prompt included, must arrive while the game waits for the next
command: a screen stuck in a buffer leaves the player looking at nothing, and
a program waiting for it waits for ever. The game may keep the screen back
only while its next read cannot wait: the next command is already whole in its
input buffer, or its input is a regular file. Input that is ready but only part
of a line is not a command, and the read that takes it waits for the rest. So
each screen here is read while the game waits, byte for byte against a
scripted game, over every way of wiring the game's input and output, also when
the first move comes in two pieces, when one write holds a line and the start
of the next, and when a line is longer than one read.

The end of input at the prompt (Ctrl-D at a terminal) ends the game cleanly.
A screen that cannot be written ends the game at once, though its input stays
open. A failure line on standard error must come after the screen, or a clear
sequence still in the buffer erases it.

Usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING [unittest arguments]
The class wiring_test holds every test over the table of wirings.
"""

import os
import select
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from typing import NamedTuple

DUEL = None
DUEL_FAILING = None  # duel on a heap that fails the allocation FAIL_ALLOCATION names

# Generous: only a screen that never comes should fail the test.
WAIT_SECONDS = 20.0
# A regular file is always "readable", at its end too: what the game adds to
# it shows only by reading again, this long after the last look.
FILE_LOOK_SECONDS = 0.002

CLEAR = b"\x1b[2J\x1b[1;1H"
PROMPT = b"> "
ENTER = b"\r"  # what the Enter key sends; the terminal makes it the line end
END_OF_INPUT = b"\x04"  # Ctrl-D
LONGEST_READ = 1023  # the most characters one read takes


class wiring(NamedTuple):
    """What the game reads, writes to and writes its errors to."""

    name: str
    keys: str  # "pipe" or "terminal"
    # "pipe", "terminal", "the keys' terminal", "file" (a regular file), or the
    # path of a device that is written to and never read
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
)


def opened_terminal():
    """A pseudo-terminal without echo, so that what is typed at it does not
    come back among what the game writes to it. Gives the two ends: the one a
    person or a program uses, and the game's."""
    outer, game_end = os.openpty()
    attributes = termios.tcgetattr(game_end)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(game_end, termios.TCSANOW, attributes)
    return outer, game_end


class live_game:
    """The game, started as every game here is, by subprocess (so that it
    starts with the signal handling a shell gives), wired as `row` says:
    `program` (duel by default) with `environment` added to the test's own,
    and `typed_first` already in its input when it starts, so that no race can
    let the game read it before it is there. Use it in a with statement: the
    game is killed if still running, and every end is closed, at its end."""

    def __init__(self, row, program=None, environment=None, typed_first=b""):
        self.process = None
        self.ours = []  # our ends of the pipes and terminals, while open
        self.keys_at_terminal = row.keys == "terminal"
        self.screen_at_terminal = row.screen in ("terminal", "the keys' terminal")
        self.screen_is_file = row.screen == "file"
        self.screen = None  # where the screen is read, unless nobody reads it
        self.seen = b""  # every byte read from the screen so far
        self.input_ended = False
        game_ends = []
        try:
            if self.keys_at_terminal:
                self.keys, game_in = opened_terminal()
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
            elif row.screen == "the keys' terminal":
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
                [program or DUEL], stdin=game_in, stdout=game_out, stderr=game_errors,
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
        while self.ours:
            os.close(self.ours.pop())

    def play(self, keys):
        """Writes `keys` into the game's input in one write; at a terminal each
        line end is typed as the Enter key."""
        if self.keys_at_terminal:
            keys = keys.replace(b"\n", ENTER)
        written = os.write(self.keys, keys)
        assert written == len(keys), f"{written} of {len(keys)} keys written"

    def end_input(self):
        """Ends the game's input: Ctrl-D at a terminal, else the pipe closed."""
        if self.keys_at_terminal:
            self.play(END_OF_INPUT)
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

    def read_screen(self, length, seconds=WAIT_SECONDS):
        """Reads exactly `length` more bytes of the screen, or what came before
        `seconds` ran out or the output ended; never more, so that a byte too
        many shows in the next screen."""
        wanted = len(self.seen) + length
        deadline = time.monotonic() + seconds
        while len(self.seen) < wanted:
            left = max(0.0, deadline - time.monotonic())
            if self.screen_is_file:
                # Looked at before the read: a game that had ended before it
                # has nothing more to add to the file.
                ended = self.process.poll() is not None
                chunk = os.read(self.screen, wanted - len(self.seen))
                if not chunk:
                    if ended or left == 0:
                        break
                    time.sleep(min(FILE_LOOK_SECONDS, left))
                    continue
            else:
                if not select.select([self.screen], [], [], left)[0]:
                    break
                try:
                    chunk = os.read(self.screen, wanted - len(self.seen))
                except OSError:  # the game has gone and the terminal is closed
                    break
                if not chunk:  # the game has gone and the pipe is closed
                    break
            self.seen += chunk
        return self.seen[wanted - length:]

    def errors(self):
        """What the game wrote to standard error, once it has ended; what it
        wrote onto the screen's terminal is among the screen's bytes."""
        return b"" if self.process.stderr is None else self.process.stderr.read()

    def wait(self):
        """The exit status, or None if the game does not end in time."""
        try:
            return self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            return None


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


class wiring_test(unittest.TestCase):
    """Over every wiring: each screen arrives whole while the game waits for
    the next command, byte for byte the same as from a script, and the game
    ends with status 0, nothing after its last screen and nothing on standard
    error. A screen that does not arrive leaves the player looking at nothing,
    and a program that reads it before its next move waiting for ever.

    Past the winning line and the end of input, the moves come so that, when
    the game is about to wait, input is ready but not a whole command: its
    first part already in the pipe or the terminal, the rest of a line in the
    input buffer, or 1,022 characters left of a long line. A game that takes
    ready input for a read that cannot wait keeps the screen back just there.
    """

    def assert_next_screen(self, game, screen, after):
        """The next bytes on the screen are `screen`; while it ends with the
        prompt and input goes on, the game is still waiting."""
        shown = game.as_shown(screen)
        self.assertEqual(game.read_screen(len(shown)), shown, f"the screen after {after}")
        if screen.endswith(PROMPT) and not game.input_ended:
            self.assertIsNone(game.process.poll(), f"the game has ended after {after}")

    def assert_ends_cleanly(self, game):
        self.assertEqual(game.wait(), 0)
        self.assertEqual(game.read_screen(65536), b"", "after the last screen")
        self.assertEqual(game.errors(), b"")

    def test_the_winning_line_arrives_screen_by_screen(self):
        # Each move is sent only once the whole screen before it has arrived.
        moves = (b"a\n", b"a\n", b"a\n")
        screens = scripted_screens(moves)
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start")
                # Nothing typed yet: nothing after the start screen.
                self.assertEqual(game.read_screen(1, seconds=0), b"")
                for move, screen in zip(moves, screens[1:]):
                    game.play(move)
                    self.assert_next_screen(game, screen, repr(move))
                # The demon has fallen: the game ends by itself.
                self.assert_ends_cleanly(game)

    def test_the_end_of_input_at_the_prompt_ends_the_game(self):
        moves = (b"s-\n", b"a\n")
        screens = scripted_screens(moves)
        self.assertTrue(screens[-1].endswith(PROMPT), screens[-1])
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start")
                for move, screen in zip(moves, screens[1:]):
                    game.play(move)
                    self.assert_next_screen(game, screen, repr(move))
                # Ctrl-D at a terminal: the output ends with the prompt.
                game.end_input()
                self.assert_ends_cleanly(game)

    def test_the_first_move_in_two_pieces(self):
        # `s` is in the input when the game starts: ready, but not a command.
        screens = scripted_screens((b"s-\n",))
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row, typed_first=b"s") as game:
                self.assert_next_screen(game, screens[0], "the start, b's' typed")
                game.play(b"-\n")
                self.assert_next_screen(game, screens[1], "b'-\\n'")
                game.end_input()
                self.assert_ends_cleanly(game)

    def test_a_line_and_the_start_of_the_next_in_one_write(self):
        # What follows `s-` in the input buffer is not a command yet. A
        # terminal hands over a line without its end only at Ctrl-D; a second
        # Ctrl-D then ends the input, at a terminal as at a pipe.
        screens = scripted_screens((b"s-\n", b"s"))
        for row in WIRINGS:
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start")
                game.play(b"s-\ns" + (END_OF_INPUT if game.keys_at_terminal else b""))
                self.assert_next_screen(game, screens[1], "b's-\\ns'")
                game.end_input()
                self.assert_next_screen(game, screens[2], "the end of input after b's'")
                self.assert_ends_cleanly(game)

    def test_a_line_longer_than_one_read(self):
        # The read takes 1,023 characters; the 1,022 left in the buffer are
        # one character short of a command. Pipe input only: a terminal hands
        # over nothing of a line before its end.
        pieces = (b"x" * LONGEST_READ, b"x" * (LONGEST_READ - 1))
        screens = scripted_screens(pieces)
        for row in WIRINGS:
            if row.keys != "pipe":
                continue
            with self.subTest(row.name), live_game(row) as game:
                self.assert_next_screen(game, screens[0], "the start")
                game.play(b"".join(pieces))
                self.assert_next_screen(game, screens[1], f"{LONGEST_READ} x")
                game.end_input()
                self.assert_next_screen(game, screens[2], f"{LONGEST_READ - 1} more x")
                self.assert_ends_cleanly(game)


class out_of_memory_on_a_terminal_test(unittest.TestCase):
    """A failure line on the terminal comes after the cleared screen: a clear
    sequence still in the buffer would erase it."""

    def test_the_message_comes_after_the_cleared_screen(self):
        # The gun, the villager and the demon are one allocation each.
        for allocation in (1, 2, 3):
            with self.subTest(allocation=allocation), live_game(
                    AS_A_PERSON_PLAYS, program=DUEL_FAILING,
                    environment={"FAIL_ALLOCATION": str(allocation)}) as game:
                self.assertEqual(game.wait(), 1)
                self.assertEqual(game.read_screen(65536), CLEAR + b"duel: out of memory\r\n")


class screen_lost_test(unittest.TestCase):
    """Standard output a full device while nothing is typed: the lost start
    screen ends the game by itself, though its input stays open."""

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
                self.assertEqual(game.wait(), 1)
                self.assertEqual(game.errors(), lost)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING "
                 "[unittest arguments]")
    DUEL, DUEL_FAILING = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
