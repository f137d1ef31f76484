#!/usr/bin/env python3
"""A helper for the Windows test: runs a command in a terminal of its own
(a pseudo-terminal of COLUMNS x ROWS, which Wine's console takes for its
window), waits until what the command shows holds WAIT_FOR, types KEYS one
after another GAP seconds apart, and waits for the command to end.

  console_keys.py OUTPUT COLUMNS ROWS WAIT_FOR KEYS GAP -- COMMAND...

KEYS are separated by commas, with \\xNN for control characters (\\x03 is
Ctrl+C). OUTPUT gets what the terminal received, without the console's own
cursor toggles and line ends (the console wraps long lines where it counts
its columns), so that text can be looked for whole. Exit status: the
command's, 124 when WAIT_FOR never came or the command did not end within
60 s."""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def main():
    if len(sys.argv) < 8 or sys.argv[7] != "--":
        sys.stderr.write(__doc__)
        return 2
    output, columns, rows, wait_for, keys, gap = sys.argv[1:7]
    command = sys.argv[8:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", int(rows), int(columns), 0, 0))
    received = bytearray()

    def seen():
        text = bytes(received)
        for noise in (b"\x1b[?25l", b"\x1b[?25h", b"\r", b"\n"):
            text = text.replace(noise, b"")
        return text

    def pump(seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if until is not None and until():
                return True
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    return False
                if not chunk:
                    return False
                received.extend(chunk)
        return until is not None and until()

    ended = []

    def reaped():
        if not ended:
            finished, code = os.waitpid(pid, os.WNOHANG)
            if finished != 0:
                ended.append(os.waitstatus_to_exitcode(code))
        return bool(ended)

    if pump(60, lambda: wait_for.encode() in seen()):
        for key in keys.split(","):
            os.write(fd, key.encode().decode("unicode_escape").encode("latin-1"))
            pump(float(gap))
        pump(60, reaped)
        pump(0.5)  # what it wrote last
    with open(output, "wb") as out:
        out.write(seen())
    if not reaped():
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        return 124
    return ended[0]

if __name__ == "__main__":
    sys.exit(main())
