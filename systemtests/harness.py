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

What a test starts ends with it, passed or failed: each program started by Instance.start
runs in a process group of its own, which gets SIGTERM and then SIGKILL at the instance's
end; the test process adopts the processes its programs leave behind (servers started by
COM whose client ended: it is their subreaper), and every process still running on the
instance's root (PELORIN_ROOT in its environment) is ended too, as are the instance's own
bus (Instance.start_bus) and the display's Xvfb. SIGTERM and SIGHUP to the test end it the
same way as a failure does.
"""
import ctypes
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


def _signal(proc, sig, group):
    try:
        if group:
            os.killpg(proc.pid, sig)
        elif proc.poll() is None:
            proc.send_signal(sig)
    except (ProcessLookupError, PermissionError):
        pass


def stop(proc, seconds=10, group=False, signalled=False):
    """Ends a started process (SIGTERM, after the given seconds SIGKILL) and reaps it; with
    group, its whole process group gets the signals; signalled: SIGTERM was sent already.
    True when it ended before the SIGKILL."""
    if not signalled:
        _signal(proc, signal.SIGTERM, group)
    try:
        proc.wait(seconds)
        gentle = True
    except subprocess.TimeoutExpired:
        gentle = False
    _signal(proc, signal.SIGKILL, group)  # the group's other members, or the process itself
    proc.wait()
    return gentle


def processes(predicate):
    """The pids of the running processes (zombies left out) whose argument list and
    environment (lists of bytes) the predicate accepts."""
    found = []
    for pid in (p for p in os.listdir("/proc") if p.isdigit()):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if argv != [b""] and predicate(argv, env):
            found.append(int(pid))
    return found


def _adopt_orphans():
    """Makes this process the subreaper of what its children leave behind (prctl
    PR_SET_CHILD_SUBREAPER), so that ctest's end of a test that ran out of time reaches
    them too."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _stat(pid):
    """(state, parent pid) of a process from /proc; None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except (OSError, IndexError, ValueError):
        return None


def _running(pid):
    """True while the process exists and is no zombie."""
    st = _stat(pid)
    return st is not None and st[0] != "Z"


def _reap():
    """Collects the adopted processes that ended (not the ones subprocess waits for)."""
    waited = {p.pid for p in _started}
    for pid in (int(p) for p in os.listdir("/proc") if p.isdigit()):
        if pid not in waited and _stat(pid) == ("Z", os.getpid()):
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


_started = []  # every Popen of the harness, which subprocess reaps itself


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
        _started.append(self.proc)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        if not number.strip():
            self.__exit__()
            check(False, "Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.name
        self.env.pop("WAYLAND_DISPLAY", None)
        return self

    def __exit__(self, *exc):
        if self.proc:
            stop(self.proc)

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

    def click(self, x, y, count=1):
        """Clicks the first button at (x, y) on the screen, count times, and lets the click land."""
        r = self.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(count), "--delay", "80", "1"])
        check(r.returncode == 0, "xdotool click failed: " + r.stderr)
        time.sleep(0.5)

    def keys(self, *names):
        """Types the keys (xdotool names, e.g. "ctrl+r") into the window that has the keyboard."""
        r = self.run(["xdotool", "key", "--delay", "100"] + list(names))
        check(r.returncode == 0, "xdotool key failed: " + r.stderr)

    def live_viewer(self, shot, what="the viewer shows no live picture"):
        """The viewer's main window once it shows the live picture (the test card's colour
        bars), clicked in its middle so that it has the keyboard."""
        window = self.wait_window("^PELORIN", 90)
        check(poll(lambda: coloured_share(self.screenshot(window, shot)) > 0.2, 30, step=1), what)
        x, y, w, h = self.geometry(window)
        self.click(x + w // 2, y + h // 2)
        return window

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

    def close_by_caption(self, window, name):
        """Closes a viewer's window with the × of its caption (the default skin: 57 pixels
        from the right edge, 13 from the top; maximise and minimise sit to its left) and
        waits until no window titled "PELORIN..." remains; a capture SHOTS/name.png when
        one does."""
        x, y, w, h = self.geometry(window)
        r = self.run(["xdotool", "mousemove", "--sync", str(x + w - 57), str(y + 13), "click", "1"])
        check(r.returncode == 0, "xdotool could not click: " + r.stderr)
        if not poll(lambda: not self.windows("^PELORIN"), 30):
            check(False, "the window did not close on its caption's ×: %s" % self.screenshot(window, name))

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
        self.bus_daemon = None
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
        _adopt_orphans()
        return self

    def __exit__(self, *exc):
        # The started programs' groups first (a server a program started is in its group),
        # then whatever still runs on this instance, last the instance's bus.
        for p in reversed(self.procs):
            _signal(p, signal.SIGTERM, group=True)
        for p in reversed(self.procs):
            stop(p, group=True, signalled=True)
        self.end_leftovers()
        if self.bus_daemon:
            stop(self.bus_daemon)
        _reap()
        if exc and exc[0] is not None:
            self.dump_logs()
        else:  # a passed test's instance goes (a failed one stays to be looked at)
            shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, program, *args):
        """Starts an installed program in the background, in a process group of its own;
        its output goes to logs/."""
        log = open(self.path("logs", program.replace(" ", "_") + ".log"), "ab")
        p = subprocess.Popen([os.path.join(self.install, program)] + list(args), env=self.env, cwd=self.install,
                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.procs.append(p)
        _started.append(p)
        return p

    def start_bus(self):
        """A session bus of the instance's own (a dbus-daemon started here, ended with the
        instance): the programs started from now on serve and call on it. Its Popen (a test
        may end it to see what the programs do when their bus goes)."""
        read, write = os.pipe()
        self.bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write],
                                           pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           start_new_session=True)
        os.close(write)
        _started.append(self.bus_daemon)
        with os.fdopen(read, "rb") as f:
            address = f.readline().decode().strip()
        if not address:
            stop(self.bus_daemon)
            check(False, "the instance's dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return self.bus_daemon

    def processes(self, program, *args):
        """The pids of the installed program's processes running on this instance (its
        root in their environment) whose arguments include args."""
        target = os.path.realpath(os.path.join(self.install, program))
        mark = ("PELORIN_ROOT=" + self.root).encode()
        wanted = [a.encode() for a in args]
        # The install folder may reach the program through a link.
        return processes(lambda argv, env: mark in env and all(a in argv[1:] for a in wanted) and
                         os.path.realpath(argv[0].decode(errors="replace")) == target)

    def end_leftovers(self):
        """Ends every process still running on this instance (SIGTERM, after 5 s SIGKILL);
        the ones it had to end are named on standard error."""
        mark = ("PELORIN_ROOT=" + self.root).encode()
        mine = os.getpid()
        left = [pid for pid in processes(lambda argv, env: mark in env) if pid != mine]
        if not left:
            return
        sys.stderr.write("ending what still runs on the instance: %s\n" % ", ".join(
            "%d %s" % (pid, _command(pid)) for pid in left))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in left:
                try:
                    os.kill(pid, sig)
                except (ProcessLookupError, PermissionError):
                    pass
            left = poll(lambda: [pid for pid in left if _running(pid)] or None, 5)
            _reap()
            if not left:
                break

    def run(self, program, *args, check_rc=True, input=None, timeout=120):
        """Runs an installed program (a tool) to its end; its standard output."""
        r = subprocess.run([os.path.join(self.install, program)] + list(args), env=self.env, cwd=self.install,
                           capture_output=True, text=True, input=input, timeout=timeout, start_new_session=True)
        if check_rc:
            check(r.returncode == 0, "%s %s failed (%d): %s" % (program, " ".join(args), r.returncode, r.stderr))
        return r.stdout

    def dword(self, root, key, name):
        """A REG_DWORD of the instance's registry (pelreg), or None where it is missing."""
        out = self.run("pelreg", "query", root, key, name, check_rc=False)
        m = re.search(re.escape(name) + r"\s+REG_DWORD\s+0x([0-9a-fA-F]+)", out)
        return int(m.group(1), 16) if m else None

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


def _command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b" ".join(f.read().split(b"\0")).decode(errors="replace").strip()[:120]
    except OSError:
        return "?"


class Ended(Exception):
    """The test process was told to end (SIGTERM, SIGHUP): the fixtures end what they
    started on the way out."""


def _ended(number, frame):
    raise Ended("ended by signal %d" % number)


def main(test):
    """Runs one test function; exit 0 on success, 1 with the reason on failure."""
    signal.signal(signal.SIGTERM, _ended)
    signal.signal(signal.SIGHUP, _ended)
    try:
        test()
    except (Failure, Ended) as e:
        sys.stderr.write("FAILED: %s\n" % e)
        sys.exit(1)
    print("passed")
