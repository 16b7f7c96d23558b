"""duel played in a real (pseudo-)terminal, as a player sees it.

On a terminal the prompt has no line end, so it must reach the screen while
the game waits for the next command; a prompt stuck in a buffer would leave
the player looking at nothing. Ctrl-D at the prompt ends the game cleanly.

Usage: duel_terminal_test.py PATH_TO_DUEL
"""

import os
import pty
import select
import signal
import sys
import time
import unittest

DUEL = None

# Generous: only a prompt that never comes should fail the test.
WAIT_SECONDS = 20.0

CLEAR = b"\x1b[2J\x1b[1;1H"
DEMON_PANEL_END = b"HP: 120/120\r\n"  # the terminal turns each line end into CR LF
PROMPT = b"> "


class terminal_game:
    """The game running on the slave side of a pseudo-terminal."""

    def __init__(self):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execv(DUEL, [DUEL])
            finally:
                os._exit(127)
        self.screen = b""

    def read_until(self, ending):
        """Reads until what is on screen ends with `ending`; False on timeout."""
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.screen.endswith(ending):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the game has gone and the terminal is closed
                return False
            if not chunk:
                return False
            self.screen += chunk
        return True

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


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: duel_terminal_test.py PATH_TO_DUEL")
    DUEL = sys.argv.pop()
    unittest.main()
