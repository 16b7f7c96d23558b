"""duel played live: by a person at a (pseudo-)terminal, and by a program
at the other end of its pipes that reads each screen before its next move.

The prompt has no line end, so whatever the game's input and output are, the
whole turn, prompt included, must arrive while the game waits for the next
command; a screen stuck in a buffer leaves the player looking at nothing, and
a program waiting for it waits for ever. Ctrl-D at the prompt ends the game
cleanly. A screen that cannot be written ends the game at once, though its
input stays open. A failure line on standard error must come after the
screen, or a clear sequence still in the buffer erases it.

Usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING
"""

import os
import select
import subprocess
import sys
import termios
import time
import unittest

DUEL = None
DUEL_FAILING = None  # duel on a heap that fails the allocation FAIL_ALLOCATION names

# Generous: only a prompt that never comes should fail the test.
WAIT_SECONDS = 20.0

CLEAR = b"\x1b[2J\x1b[1;1H"
DEMON_PANEL_END = b"HP: 120/120\r\n"  # the terminal turns each line end into CR LF
PROMPT = b"> "


def read_until(fd, seen, ending):
    """Reads `fd` onto `seen` until it ends with `ending`. Gives what was seen,
    and whether `ending` came before the time ran out or `fd` closed."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not seen.endswith(ending):
        left = deadline - time.monotonic()
        if left <= 0:
            return seen, False
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the game has gone and the terminal is closed
            return seen, False
        if not chunk:
            return seen, False
        seen += chunk
    return seen, True


def end_game(process):
    """Kills the game if it is still running, and reaps it. Popen keeps the
    status of a game it has reaped and never signals it again: its process id
    may already belong to another process."""
    if process.poll() is None:
        process.kill()
    process.wait()


class terminal_game:
    """The game on a pseudo-terminal, its standard input, output and error
    all, as a person at a terminal plays it. Started as every game here is,
    by subprocess, so that it starts with the signal handling a shell gives."""

    def __init__(self, program=None, environment=None):
        self.fd, terminal = os.openpty()
        self.process = subprocess.Popen([program or DUEL], stdin=terminal, stdout=terminal,
                                        stderr=terminal,
                                        env={**os.environ, **(environment or {})})
        os.close(terminal)
        self.screen = b""

    def read_until(self, ending):
        """Reads until what is on screen ends with `ending`; False on timeout."""
        self.screen, found = read_until(self.fd, self.screen, ending)
        return found

    def type(self, keys):
        os.write(self.fd, keys)

    def wait(self):
        """The exit status, or None if the game does not end in time."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            status = self.process.poll()
            if status is not None:
                return status
            # Keep the terminal drained so the game can never block on it.
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.screen += os.read(self.fd, 65536)
                except OSError:
                    pass
        return None

    def read_to_end(self):
        """Reads what is left once the game has gone and the terminal is closed."""
        while select.select([self.fd], [], [], WAIT_SECONDS)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the terminal is closed: all has been read
                return
            if not chunk:
                return
            self.screen += chunk

    def close(self):
        end_game(self.process)
        os.close(self.fd)


class duel_terminal_test(unittest.TestCase):
    def setUp(self):
        self.game = terminal_game()
        self.addCleanup(self.game.close)

    def test_prompt_is_shown_while_the_game_waits(self):
        game = self.game
        # Start-up: the cleared screen and both panels, then the game waits
        # for the first command on the empty line below them.
        self.assertTrue(game.read_until(DEMON_PANEL_END), game.screen)
        self.assertTrue(game.screen.startswith(CLEAR), game.screen)

        game.type(b"s-\r")
        self.assertTrue(game.read_until(PROMPT), game.screen[-400:])
        turn = game.screen[game.screen.rfind(CLEAR):]
        self.assertIn(b"The demon Cyberdemon is chasing you.", turn)
        self.assertTrue(turn.endswith(DEMON_PANEL_END + PROMPT), turn)

        # A second turn shows the prompt again.
        game.type(b"a\r")
        self.assertTrue(game.read_until(b"HP: 69/120\r\n" + PROMPT), game.screen[-400:])
        turn = game.screen[game.screen.rfind(CLEAR):]
        self.assertIn(b"BAM! Cyberdemon lost 51 HP.", turn)

        # Ctrl-D at the prompt is the end of input.
        game.type(b"\x04")
        self.assertEqual(game.wait(), 0)
        self.assertTrue(game.screen.endswith(PROMPT), game.screen[-40:])


class out_of_memory_on_a_terminal_test(unittest.TestCase):
    def test_the_message_comes_after_the_cleared_screen(self):
        # The gun, the villager and the demon are one allocation each.
        for allocation in (1, 2, 3):
            with self.subTest(allocation=allocation):
                game = terminal_game(DUEL_FAILING, {"FAIL_ALLOCATION": str(allocation)})
                self.addCleanup(game.close)
                self.assertEqual(game.wait(), 1, game.screen)
                game.read_to_end()
                self.assertEqual(game.screen, CLEAR + b"duel: out of memory\r\n")


class keyboard_into_a_pipe_test(unittest.TestCase):
    """Standard input a terminal, standard output a pipe."""

    def setUp(self):
        self.game = live_game(self, "terminal", "pipe")

    def read_until(self, ending):
        """Reads the pipe until what came ends with `ending`; False on timeout."""
        self.game.seen, found = read_until(self.game.screen, self.game.seen, ending)
        return found

    def test_every_screen_is_on_the_pipe_while_the_game_waits(self):
        game = self.game
        # Nothing typed yet: the start screen, and nothing after it.
        self.assertTrue(self.read_until(b"HP: 120/120\n"), game.seen)
        self.assertTrue(game.seen.startswith(CLEAR), game.seen)
        self.assertEqual(game.seen.count(CLEAR), 1, game.seen)

        for keys, said, demon_hp in ((b"s-\n", b"is chasing you.", b"120"),
                                     (b"a\n", b"BAM! Cyberdemon lost 51 HP.", b"69")):
            seen = len(game.seen)
            game.play(keys)
            # The whole turn, prompt included, while the game waits for more.
            ending = b"HP: " + demon_hp + b"/120\n" + PROMPT
            self.assertTrue(self.read_until(ending), game.seen[-400:])
            turn = game.seen[seen:]
            self.assertTrue(turn.startswith(CLEAR), turn)
            self.assertIn(said, turn)
            self.assertIsNone(game.process.poll())

        # Ctrl-D: the end of input.
        game.play(b"\x04")
        self.assertEqual(game.wait(), 0)
        self.assertEqual(game.process.stdout.read(), b"")


def scripted_screens(moves):
    """The screens of a game played from a script: the start screen, then one
    screen a move, each starting with the clear sequence. A live game must show
    the same bytes, one screen at a time."""
    played = subprocess.run([DUEL], input=b"".join(moves), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=WAIT_SECONDS, check=True)
    screens = [CLEAR + screen for screen in played.stdout.split(CLEAR)[1:]]
    assert len(screens) == len(moves) + 1, played.stdout
    return screens


def opened_terminal():
    """A pseudo-terminal without echo, so that what is typed at it does not
    come back among what the game writes to it. Gives the two ends: the one a
    program would use, and the game's."""
    program_end, game_end = os.openpty()
    attributes = termios.tcgetattr(game_end)
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(game_end, termios.TCSANOW, attributes)
    return program_end, game_end


class live_game:
    """The game with a program at the other end: its standard input and its
    standard output are each a pipe or a terminal, or output is `stdout_path`.
    Standard error is always a pipe."""

    def __init__(self, test, stdin_kind, stdout_kind, stdout_path=None):
        self.terminal_output = stdout_kind == "terminal"
        self.terminals = []  # the program's ends of the terminals, while open
        game_ends = []
        if stdin_kind == "terminal":
            self.keys, game_in = opened_terminal()
            game_ends.append(game_in)
            self.terminals.append(self.keys)
        else:
            self.keys, game_in = None, subprocess.PIPE
        if stdout_path is not None:
            game_out = os.open(stdout_path, os.O_WRONLY)
            game_ends.append(game_out)
            self.screen = None
        elif self.terminal_output:
            self.screen, game_out = opened_terminal()
            game_ends.append(game_out)
            self.terminals.append(self.screen)
        else:
            self.screen, game_out = None, subprocess.PIPE
        self.process = subprocess.Popen([DUEL], stdin=game_in, stdout=game_out,
                                        stderr=subprocess.PIPE)
        for end in game_ends:
            os.close(end)
        if self.keys is None:
            self.keys = self.process.stdin.fileno()
        if self.screen is None and self.process.stdout is not None:
            self.screen = self.process.stdout.fileno()
        self.seen = b""
        test.addCleanup(self.stop)

    def stop(self):
        end_game(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()
        for end in self.terminals:
            os.close(end)

    def hang_up(self):
        """Closes the program's end of the input terminal."""
        self.terminals.remove(self.keys)
        os.close(self.keys)

    def expected(self, screen):
        """`screen` as it arrives: a terminal turns each line end into CR LF."""
        return screen.replace(b"\n", b"\r\n") if self.terminal_output else screen

    def read_screen(self, length):
        """Reads exactly `length` more bytes, or what came before the time ran
        out; never more, so that a byte too many shows in the next screen."""
        wanted = len(self.seen) + length
        deadline = time.monotonic() + WAIT_SECONDS
        while len(self.seen) < wanted:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.screen], [], [], left)[0]:
                break
            try:
                chunk = os.read(self.screen, wanted - len(self.seen))
            except OSError:  # the game has gone and the terminal is closed
                break
            if not chunk:
                break
            self.seen += chunk
        return self.seen[wanted - length:]

    def play(self, keys):
        os.write(self.keys, keys)

    def wait(self):
        """The exit status, or None if the game does not end in time."""
        try:
            return self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            return None


# Where a program that plays the game meets it: what the game reads, what it
# writes to.
WIRINGS = (
    ("two pipes", "pipe", "pipe"),
    ("input a pipe, screen a terminal", "pipe", "terminal"),
    ("input a terminal, screen a pipe", "terminal", "pipe"),
)


class program_plays_test(unittest.TestCase):
    """A program plays the winning line, sending each move only once the whole
    screen before it has arrived, byte for byte."""

    def test_every_screen_arrives_before_the_next_move(self):
        moves = (b"a\n", b"a\n", b"a\n")
        screens = scripted_screens(moves)
        for name, stdin_kind, stdout_kind in WIRINGS:
            with self.subTest(name):
                game = live_game(self, stdin_kind, stdout_kind)
                for move, screen in zip((None,) + moves, screens):
                    if move is not None:
                        game.play(move)
                    expected = game.expected(screen)
                    self.assertEqual(game.read_screen(len(expected)), expected,
                                     f"the screen after {move!r}")
                self.assertEqual(game.wait(), 0)
                self.assertEqual(game.process.stderr.read(), b"")


class screen_lost_test(unittest.TestCase):
    """Standard output a full device while nothing is typed: the lost start
    screen ends the game by itself, though its input stays open."""

    def test_the_game_ends_at_once_with_the_write_error(self):
        lost = b"duel: write error: No space left on device\n"
        cases = (
            ("input a pipe held open", "pipe", False),
            ("input a terminal", "terminal", False),
            # A terminal whose other end has gone reads as the end of input.
            ("input a hung-up terminal", "terminal", True),
        )
        for name, stdin_kind, hung_up in cases:
            with self.subTest(name):
                game = live_game(self, stdin_kind, None, stdout_path="/dev/full")
                if hung_up:
                    game.hang_up()
                self.assertEqual(game.wait(), 1)
                self.assertEqual(game.process.stderr.read(), lost)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: duel_interactive_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING")
    DUEL, DUEL_FAILING = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
