"""duel played in a real (pseudo-)terminal, as a player sees it.

On a terminal the prompt has no line end, so it must reach the screen while
the game waits for the next command; a prompt stuck in a buffer would leave
the player looking at nothing. The same holds when the player types at a
terminal and the screen goes into a pipe, as with `duel | tee game.log`.
Ctrl-D at the prompt ends the game cleanly. A failure line on standard error
must come after the screen, or a clear sequence still in the buffer erases it.

Usage: duel_terminal_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING
"""

import os
import pty
import select
import signal
import subprocess
import sys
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


class terminal_game:
    """The game running on the slave side of a pseudo-terminal."""

    def __init__(self, program=None, environment=None):
        program = program or DUEL
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execve(program, [program], {**os.environ, **(environment or {})})
            finally:
                os._exit(127)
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
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.waitstatus_to_exitcode(status)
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
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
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
        self.keyboard, terminal = os.openpty()
        self.addCleanup(os.close, self.keyboard)
        self.game = subprocess.Popen([DUEL], stdin=terminal, stdout=subprocess.PIPE)
        os.close(terminal)
        self.addCleanup(self.stop)
        self.piped = b""

    def stop(self):
        if self.game.poll() is None:
            self.game.kill()
        self.game.wait()
        self.game.stdout.close()

    def read_until(self, ending):
        """Reads the pipe until what came ends with `ending`; False on timeout."""
        self.piped, found = read_until(self.game.stdout.fileno(), self.piped, ending)
        return found

    def test_every_screen_is_on_the_pipe_while_the_game_waits(self):
        # Nothing typed yet: the start screen, and nothing after it.
        self.assertTrue(self.read_until(b"HP: 120/120\n"), self.piped)
        self.assertTrue(self.piped.startswith(CLEAR), self.piped)
        self.assertEqual(self.piped.count(CLEAR), 1, self.piped)

        for keys, said, demon_hp in ((b"s-\n", b"is chasing you.", b"120"),
                                     (b"a\n", b"BAM! Cyberdemon lost 51 HP.", b"69")):
            seen = len(self.piped)
            os.write(self.keyboard, keys)
            # The whole turn, prompt included, while the game waits for more.
            ending = b"HP: " + demon_hp + b"/120\n" + PROMPT
            self.assertTrue(self.read_until(ending), self.piped[-400:])
            turn = self.piped[seen:]
            self.assertTrue(turn.startswith(CLEAR), turn)
            self.assertIn(said, turn)
            self.assertIsNone(self.game.poll())

        # Ctrl-D: the end of input.
        os.write(self.keyboard, b"\x04")
        self.assertEqual(self.game.wait(timeout=WAIT_SECONDS), 0)
        self.assertEqual(self.game.stdout.read(), b"")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: duel_terminal_test.py PATH_TO_DUEL PATH_TO_DUEL_FAILING")
    DUEL, DUEL_FAILING = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
