#!/usr/bin/env python3
"""Whole-process start-up figures of one or more Linux program files, side by side.

For each program: `--version`, `--list` against an emulated machine, the terminal front
end's first frame in a pseudo-terminal, and an unattended run (`/au`) without a display,
with its CPU time and peak resident set; with --display, the same unattended run through
the Qt dialog on that X display. A program file that carries no image is packed
first (a demonstration image, version 1.05), so that `/au` flashes. Each figure is the
median of --runs runs; the programs take turns, so that a change in the machine's load
falls on all of them alike.

  python3 bench/startup_figures.py --packer build/linux/tools/odflash-pack \
      NAME=PROGRAM [NAME=PROGRAM ...]

Figures are printed as a Markdown table and never judged.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

EMULATE = "--emulate=E=drive:rev=1.02,delay=none"
# Every run's wait is bounded: a program that does not end in time is killed and the run
# reported as failed.
RUN_SECONDS = 60


def clean_environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["LANG"] = "C.UTF-8"
    return env


def timed_run(argv, env):
    """Wall seconds, CPU seconds (with waited-for descendants) and peak RSS in MiB."""
    start = time.monotonic()
    with open(os.devnull, "rb") as null_in, open(os.devnull, "wb") as null_out:
        process = subprocess.Popen(argv, stdin=null_in, stdout=null_out, stderr=null_out,
                                   env=env)
    deadline = start + RUN_SECONDS
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            break
        if time.monotonic() > deadline:
            process.kill()
            os.wait4(process.pid, 0)
            raise RuntimeError("%s did not end within %d s" % (argv, RUN_SECONDS))
        time.sleep(0.001)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def first_frame_seconds(argv, env):
    """Seconds from the start until the terminal front end has drawn its caption line."""
    start = time.monotonic()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    seen = b""
    elapsed = None
    deadline = start + RUN_SECONDS
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
            if b"== " in seen:
                elapsed = time.monotonic() - start
                break
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(master)
    if elapsed is None:
        raise RuntimeError("%s drew no frame: %r" % (argv, seen[-200:]))
    return elapsed


def pack(packer, program, directory, name):
    image = os.path.join(directory, "image-105.bin")
    if not os.path.exists(image):
        subprocess.run([packer, "demo-image", "--version", "105", "-o", image], check=True,
                       stdout=subprocess.DEVNULL)
    packed = os.path.join(directory, name)
    subprocess.run([packer, "build", "--updater", program, "--image", image, "-o", packed],
                   check=True, stdout=subprocess.DEVNULL)
    return packed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--packer", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--display", help="an X display for the Qt dialog's runs (`/au --ui=qt`)")
    parser.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    args = parser.parse_args()

    env = clean_environment()
    directory = tempfile.mkdtemp(prefix="odflash-startup-")
    try:
        programs = []
        for entry in args.programs:
            name, _, path = entry.partition("=")
            programs.append((name, pack(args.packer, os.path.abspath(path), directory, name)))

        scenarios = [
            ("--version wall ms", lambda p: timed_run([p, "--version"], env)[0] * 1000),
            ("--version CPU ms", lambda p: timed_run([p, "--version"], env)[1] * 1000),
            ("--list wall ms", lambda p: timed_run([p, EMULATE, "--list"], env)[0] * 1000),
            ("--list CPU ms", lambda p: timed_run([p, EMULATE, "--list"], env)[1] * 1000),
            ("terminal first frame ms",
             lambda p: first_frame_seconds([p, EMULATE, "--ui=terminal"], env) * 1000),
            ("/au CPU ms", lambda p: timed_run([p, EMULATE, "/au"], env)[1] * 1000),
            ("/au peak RSS MiB", lambda p: timed_run([p, EMULATE, "/au"], env)[2]),
        ]
        if args.display:
            qt_env = dict(env, DISPLAY=args.display)
            qt_run = [EMULATE, "--ui=qt", "/au"]
            scenarios += [
                ("Qt /au wall ms", lambda p: timed_run([p] + qt_run, qt_env)[0] * 1000),
                ("Qt /au CPU ms", lambda p: timed_run([p] + qt_run, qt_env)[1] * 1000),
                ("Qt /au peak RSS MiB", lambda p: timed_run([p] + qt_run, qt_env)[2]),
            ]
        figures = {}
        for label, measure in scenarios:
            for _ in range(args.runs):
                for name, packed in programs:
                    figures.setdefault((label, name), []).append(measure(packed))

        names = [name for name, _ in programs]
        print("| figure (median of %d) | %s |" % (args.runs, " | ".join(names)))
        print("|---|" + "---|" * len(names))
        for label, _ in scenarios:
            cells = ["%.1f" % statistics.median(figures[(label, n)]) for n in names]
            print("| %s | %s |" % (label, " | ".join(cells)))
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
