#!/usr/bin/python3
"""Runs a program on a pseudo-terminal as a person at a terminal would: waits for each
prompt and types its answer, or closes the terminal when a text appears. Every wait is
bounded; the whole run too. Exits with the program's exit status (128+N for signal N,
124 when a bound ran out). The screen's text goes to --screen FILE.

  pty_run.py [--screen FILE] [--bound S] [--expect TEXT --type KEYS]... [--expect TEXT --hangup]
             -- PROGRAM [ARG...]
"""
import os
import pty
import select
import signal
import sys
import time


def main(argv):
    steps, screen_file, bound = [], None, 300
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--screen":
            screen_file = argv[i + 1]
            i += 2
        elif argv[i] == "--bound":
            bound = float(argv[i + 1])
            i += 2
        elif argv[i] == "--expect" and i + 2 < len(argv) and argv[i + 2] in ("--type", "--hangup"):
            if argv[i + 2] == "--type":
                steps.append((argv[i + 1], argv[i + 3]))
                i += 4
            else:
                steps.append((argv[i + 1], None))
                i += 3
        else:
            print(f"pty_run: unknown argument {argv[i]}", file=sys.stderr)
            return 2
    command = argv[i + 1:]
    if not command:
        print("pty_run: no program", file=sys.stderr)
        return 2
    pid, master = pty.fork()
    if pid == 0:
        os.environ.pop("DISPLAY", None)
        os.environ["TERM"] = "xterm"
        os.execv(command[0], command)
    deadline = time.monotonic() + bound
    seen = b""  # what came since the last answered prompt
    transcript = b""
    status = None
    step = 0
    closed = False
    while time.monotonic() < deadline:
        if not closed:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    closed = True
                seen += chunk
                transcript += chunk
            if step < len(steps) and steps[step][0].encode() in seen:
                text, keys = steps[step]
                seen = seen[seen.index(text.encode()) + len(text):]
                if keys is None:
                    os.close(master)  # the terminal is gone: the program gets SIGHUP
                    closed = True
                else:
                    os.write(master, keys.encode())
                step += 1
        else:
            time.sleep(0.05)
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(raw)
            break
    while not closed:  # what the program wrote just before it ended
        ready, _, _ = select.select([master], [], [], 0.2)
        try:
            chunk = os.read(master, 65536) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            break
        transcript += chunk
    if screen_file:
        with open(screen_file, "wb") as out:
            out.write(transcript)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print(f"pty_run: the program did not end within {bound} s (step {step} of {len(steps)})",
              file=sys.stderr)
        return 124
    if not closed:
        os.close(master)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
