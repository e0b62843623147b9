#!/usr/bin/python3
"""Runs a program on the X display of DISPLAY and answers the first window it shows, as a
person at the screen would.

Usage: screen_run.py NAME KEYS PNG PROGRAM [ARG...]
Waits (up to 30 s) for a visible window whose name is NAME, writes a shot of the display
to PNG, gives the window the keys (xdotool names, comma-separated) and waits for the program
to end. Prints "window" when the window showed (else "no window"), then "exit CODE".
"""
import subprocess
import sys
import time


def windows(name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return r.stdout.split()


def main():
    name, keys, png, program = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    p = subprocess.Popen(program)
    end = time.time() + 30
    found = []
    while time.time() < end and p.poll() is None and not found:
        found = windows(name)
        time.sleep(0.1)
    if found:
        time.sleep(0.5)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", subprocess.os.environ.get("DISPLAY", ""),
                        "-frames:v", "1", png], capture_output=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + keys.split(","), capture_output=True)
    print("window" if found else "no window", flush=True)
    try:
        code = p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        code = "running"
    print("exit %s" % code, flush=True)


if __name__ == "__main__":
    main()
