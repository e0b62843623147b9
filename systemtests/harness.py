"""The shared fixture of the system tests.

A system test starts the shipped programs on an instance that scripts/install lays out
and reaches them only from outside: their windows on a virtual display (Xvfb, xdotool,
screen captures), the session bus, HTTP. Nothing is registered or faked in the test's
own process. ctest starts each test in a private session bus (dbus-run-session).

    from harness import Instance, Display, check
    with Display() as display, Instance("viewer_window", display) as inst:
        inst.start("QUILLON")
        inst.start("pelorin")
        win = display.wait_window("^PELORIN", 60)
        png = display.screenshot(win, "viewer_window")

Environment (set by systemtests/CMakeLists.txt): PELORIN_SOURCE_DIR, PELORIN_BUILD_DIR and
SYSTEMTEST_OUT (instances in roots/, screen captures in shots/).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

SOURCE = os.environ.get("PELORIN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("PELORIN_BUILD_DIR", os.path.join(SOURCE, "build"))
OUT = os.environ.get("SYSTEMTEST_OUT", os.path.join(BUILD, "systemtests"))
SHOTS = os.path.join(OUT, "shots")


class Failure(Exception):
    pass


def check(condition, message):
    """Fails the test with the message when the condition does not hold."""
    if not condition:
        raise Failure(message)


def poll(what, seconds, step=0.25):
    """Calls what() until it answers something true, for at most the given seconds; the
    last answer (None when it never answered)."""
    end = time.monotonic() + seconds
    while True:
        answer = what()
        if answer or time.monotonic() > end:
            return answer
        time.sleep(step)


class Display:
    """A virtual X display (Xvfb) of its own, with the tools that see it from outside."""

    def __init__(self, size="1280x1024", server_args=()):
        self.size = size
        self.server_args = list(server_args)  # more Xvfb options ("-extension", "GLX")
        self.proc = None
        self.env = dict(os.environ)

    def __enter__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.size + "x24", "-nolisten", "tcp", "-noreset"]
            + self.server_args,
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        check(number.strip(), "Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.name
        self.env.pop("WAYLAND_DISPLAY", None)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, **kw)

    def windows(self, pattern, visible=True):
        """Window ids whose title matches the pattern (xdotool search)."""
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", pattern]
        r = self.run(argv)
        return [int(w) for w in r.stdout.split()]

    def wait_window(self, pattern, seconds, visible=True):
        """The first window whose title matches, waiting up to the given seconds."""
        found = poll(lambda: self.windows(pattern, visible), seconds)
        check(found, "no window titled like %r came up within %d s" % (pattern, seconds))
        return found[0]

    def title(self, window):
        return self.run(["xdotool", "getwindowname", str(window)]).stdout.strip()

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        r = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for key, pat in (("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                         ("w", r"Width:\s+(\d+)"), ("h", r"Height:\s+(\d+)")):
            m = re.search(pat, r.stdout)
            check(m, "no geometry of window %d: %s" % (window, r.stderr.strip()))
            values[key] = int(m.group(1))
        return values["x"], values["y"], values["w"], values["h"]

    def key(self, window, *keys):
        """Types keys (xdotool names: "ctrl+r", "space") into the window."""
        self.run(["xdotool", "windowactivate", "--sync", str(window)])
        r = self.run(["xdotool", "key", "--window", str(window), "--clearmodifiers"] + list(keys))
        check(r.returncode == 0, "xdotool key failed: " + r.stderr)

    def screenshot(self, window, name):
        """Captures the window's rectangle of the screen as SHOTS/name.png; the path."""
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        x, y, w, h = self.geometry(window) if window else (0, 0) + tuple(int(v) for v in self.size.split("x"))
        sw, sh = (int(v) for v in self.size.split("x"))
        x, y = max(0, x), max(0, y)
        w, h = min(w, sw - x), min(h, sh - y)
        w, h = w - w % 2, h - h % 2
        r = self.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "%dx%d" % (w, h),
                      "-i", "%s+%d,%d" % (self.name, x, y), "-frames:v", "1", "-y", path])
        check(r.returncode == 0, "the screen could not be taken: " + r.stderr)
        return path


def picture(png):
    """(width, height, rgb bytes) of a PNG, decoded by ffmpeg."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", png],
                           capture_output=True, text=True, check=True).stdout.strip().split(",")
    w, h = int(probe[0]), int(probe[1])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return w, h, raw


def coloured_share(png, box=None):
    """Share of strongly coloured pixels (saturation above one half) of the picture or of a
    box (x, y, w, h) of it: the simulated cards' colour bars fill most of a live picture,
    a black or grey window none of it."""
    w, h, raw = picture(png)
    x0, y0, bw, bh = box or (0, 0, w, h)
    coloured = total = 0
    for y in range(y0, min(h, y0 + bh), 2):
        row = raw[y * w * 3:(y + 1) * w * 3]
        for x in range(x0, min(w, x0 + bw), 2):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            hi, lo = max(r, g, b), min(r, g, b)
            total += 1
            if hi > 64 and (hi - lo) * 2 > hi:
                coloured += 1
    return coloured / total if total else 0.0


class Instance:
    """An instance root laid out by scripts/install (fresh for each test), and the
    programs started on it from its install folder."""

    def __init__(self, name, display=None, hwsim=None):
        self.name = name
        self.root = os.path.join(OUT, "roots", name)
        self.install = os.path.join(self.root, "install")
        self.display = display
        self.hwsim = hwsim
        self.procs = []
        env = dict(display.env if display else os.environ)
        env.update(PELORIN_ROOT=self.root, TZ="Asia/Tokyo", PELORIN_BUILD_DIR=BUILD)
        env.pop("QT_QPA_PLATFORM", None)
        if not display:
            env["QT_QPA_PLATFORM"] = "offscreen"
        self.env = env

    def __enter__(self):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        if self.hwsim is not None:
            with open(os.path.join(self.root, "hwsim.ini"), "w", encoding="utf-8") as f:
                f.write(self.hwsim)
        r = subprocess.run([os.path.join(SOURCE, "scripts", "install"), self.root], env=self.env,
                           capture_output=True, text=True)
        self.install_output = r.stdout + r.stderr
        check(r.returncode == 0, "scripts/install failed:\n" + self.install_output)
        os.makedirs(os.path.join(self.root, "logs"), exist_ok=True)
        return self

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if exc and exc[0] is not None:
            self.dump_logs()
        else:  # a passed test's instance goes (a failed one stays to be looked at)
            shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, program, *args):
        """Starts an installed program in the background; its output goes to logs/."""
        log = open(self.path("logs", program.replace(" ", "_") + ".log"), "ab")
        p = subprocess.Popen([os.path.join(self.install, program)] + list(args), env=self.env, cwd=self.install,
                             stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def run(self, program, *args, check_rc=True, input=None, timeout=120):
        """Runs an installed program (a tool) to its end; its standard output."""
        r = subprocess.run([os.path.join(self.install, program)] + list(args), env=self.env, cwd=self.install,
                           capture_output=True, text=True, input=input, timeout=timeout)
        if check_rc:
            check(r.returncode == 0, "%s %s failed (%d): %s" % (program, " ".join(args), r.returncode, r.stderr))
        return r.stdout

    def drive_viewers(self, script, count=1, timeout=180):
        """Drives `count` installed viewers over the session bus as an outside client does
        (viewer/tests/data/drive_viewer.py: init, show, start, stop, wait, events, release,
        quit; one command a line). The answers, one list of words per line after "ready"."""
        r = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "viewer/tests/data/drive_viewer.py"),
                            os.path.join(self.install, "pelorin"), str(count)],
                           input=script, env=self.env, capture_output=True, text=True, timeout=timeout)
        check(r.returncode == 0, "the viewers could not be driven: %s %s" % (r.stdout, r.stderr))
        lines = [l.split() for l in r.stdout.splitlines() if l]
        check(lines and lines[0][0] == "ready", "the viewers did not come up: " + r.stdout)
        return lines[1:]

    def bus(self):
        """The session bus the programs of the instance serve on (python3-dbus)."""
        import dbus
        return dbus.SessionBus()

    def sql(self, statement):
        """The rows of a query on the instance's database (peldb), one list per row."""
        out = self.run("peldb", "sql", statement).splitlines()
        return [line.split("\t") for line in out[1:]]

    def dump_logs(self):
        folder = self.path("logs")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                text = f.read()
            sys.stderr.write("---- %s (last lines)\n%s\n" % (name, "\n".join(text.splitlines()[-40:])))


def main(test):
    """Runs one test function; exit 0 on success, 1 with the reason on failure."""
    try:
        test()
    except Failure as e:
        sys.stderr.write("FAILED: %s\n" % e)
        sys.exit(1)
    print("passed")
