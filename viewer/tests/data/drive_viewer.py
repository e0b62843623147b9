#!/usr/bin/python3
"""Drives viewer processes over the session bus as an outside client (python3-dbus).

Usage: drive_viewer.py PROGRAM COUNT [SWITCH,...]
Starts COUNT viewer processes with -Embedding (or the switches given, one per process), creates one automation object in each
through its class factory, connects a sink for _IVELMORATVEvents to the first, and
reads commands from standard input, one per line, answering one line each:
  init N DEVICE        Initialize(DEVICE) on object N -> "hr"
  show N [CMD]         put_Show(CMD, 1 unless given) -> "hr"
  tile N               TileWindow -> "hr"
  start N TITLE GENRE  put_StartCapture -> "hr title genre"
  stop N               StopCapture -> "hr"
  osd N INDEX OPTION   put_SwitchOSDOption -> "hr"
  play N ID HEAD       PlayVideo(ID, HEAD) -> "hr"
  events [COUNT]       the events the sink received so far, "e1 e2 ..." ("-" for none);
                       with COUNT, first serves the bus until that many have come (at
                       most 25 s: the viewer tells of a stop once its file has closed)
  wait SECONDS         serves the bus for that long (a recording runs) -> "waited"
  pids                 the viewers' process ids
  lock N KEYS [PNG]    LockCapture on object N; once its dialog shows on the X display
                       (DISPLAY), the keys (xdotool names) go to it (after a shot of the
                       display into PNG when given) -> "hr"
  shot PATH            the X display as a PNG file -> "shot" (or "no shot")
  release N            releases object N -> "hr"
  quit                 waits for the viewers to end -> "exits CODE ..."
"""
import os
import subprocess
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

CLSID = "29B6BDF17A9947A5B2357D868D9A7727"
EVENTS_IID = "{3C20E30C-3317-456C-A965-FD9CAC624AF3}"
PREFIX = "jp.velmora."
IFACE = PREFIX + "IVELMORATV"

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
received = []


class Sink(dbus.service.Object):
    @dbus.service.method(PREFIX + "IUnknown", in_signature="s", out_signature="i")
    def QueryInterface(self, iid):
        return 0

    @dbus.service.method(PREFIX + "IUnknown", in_signature="", out_signature="i")
    def Release(self):
        return 0

    @dbus.service.method(PREFIX + "_IVELMORATVEvents", in_signature="", out_signature="i")
    def OnStartCapture(self):
        received.append("OnStartCapture")
        return 0

    @dbus.service.method(PREFIX + "_IVELMORATVEvents", in_signature="", out_signature="i")
    def OnStopCapture(self):
        received.append("OnStopCapture")
        return 0

    @dbus.service.method(PREFIX + "_IVELMORATVEvents", in_signature="", out_signature="i")
    def OnWindowClosed(self):
        received.append("OnWindowClosed")
        return 0


def pump(seconds):
    """Serves the bus for a while (events arrive as calls on the sink)."""
    end = time.time() + seconds
    ctx = loop.get_context()
    while time.time() < end:
        while ctx.pending():
            ctx.iteration(False)
        time.sleep(0.01)


def server_name_of(pid):
    """The single-use server name of the viewer process pid."""
    want = PREFIX + "Class_" + CLSID + ".p%d" % pid
    for _ in range(1000):
        if want in [str(n) for n in bus.list_names()]:
            return want
        pump(0.02)
    raise RuntimeError("no viewer on the bus: " + want)


def call(name, path, iface, member, *args, sig=None):
    """Calls and serves the bus while the answer is awaited: the viewer's events come as
    calls on our sink before its answer."""
    obj = bus.get_object(name, path, introspect=False)
    done = []
    kwargs = {"reply_handler": lambda *r: done.append(("ok", r)),
              "error_handler": lambda e: done.append(("error", e)), "timeout": 60}
    if sig:
        kwargs["signature"] = sig
    obj.get_dbus_method(member, iface)(*args, **kwargs)
    ctx = loop.get_context()
    while not done:
        ctx.iteration(True)
    kind, value = done[0]
    if kind == "error":
        raise value
    return value[0] if len(value) == 1 else value


def visible_windows(name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return set(r.stdout.split())


def call_answering(name, path, iface, member, keys, png=None):
    """Calls and, when a new window of the viewer shows while the answer is awaited, gives it
    the keys: a dialog the call opened is answered as a person would."""
    before = visible_windows("PELORIN")
    obj = bus.get_object(name, path, introspect=False)
    done = []
    obj.get_dbus_method(member, iface)(reply_handler=lambda *r: done.append(("ok", r)),
                                       error_handler=lambda e: done.append(("error", e)), timeout=60)
    ctx = loop.get_context()
    answered = False
    while not done:
        while ctx.pending():
            ctx.iteration(False)
        if not answered:
            new = visible_windows("PELORIN") - before
            if new:
                time.sleep(0.5)
                w = sorted(new)[-1]
                if png:
                    shot(png)
                subprocess.run(["xdotool", "windowfocus", "--sync", w], capture_output=True)
                subprocess.run(["xdotool", "key", "--clearmodifiers"] + keys.split(","), capture_output=True)
                answered = True
                continue
        time.sleep(0.05)
    kind, value = done[0]
    if kind == "error":
        raise value
    return value[0] if len(value) == 1 else value


def shot(path):
    r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", os.environ.get("DISPLAY", ""),
                        "-frames:v", "1", path], capture_output=True)
    return r.returncode == 0


def main():
    program, count = sys.argv[1], int(sys.argv[2])
    switches = sys.argv[3].split(",") if len(sys.argv) > 3 else ["-Embedding"] * count
    procs, objects = [], []
    sink = Sink(bus, "/sink")
    for i in range(count):
        p = subprocess.Popen([program, switches[i]], stdout=subprocess.DEVNULL)
        procs.append(p)
        name = server_name_of(p.pid)
        unique = bus.get_name_owner(name)  # the single-use name goes with the one object
        hr, path, iface = call(unique, "/", PREFIX + "IClassFactory", "CreateInstance", "")
        if hr != 0:
            raise RuntimeError("CreateInstance %#x" % (hr & 0xFFFFFFFF))
        objects.append((unique, path))
    unique, path = objects[0]
    hr, cookie = call(unique, path, PREFIX + "IConnectionPointContainer", "Advise", EVENTS_IID,
                      (bus.get_unique_name(), dbus.ObjectPath("/sink"), "_IVELMORATVEvents"), sig="s(sos)")
    print("ready %d" % (hr & 0xFFFFFFFF), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "quit":
            break
        if cmd == "events":
            if len(words) > 1:
                end = time.time() + 25
                while len(received) < int(words[1]) and time.time() < end:
                    pump(0.05)
            pump(0.3)
            print(" ".join(received) or "-", flush=True)
            continue
        if cmd == "wait":
            pump(float(words[1]))
            print("waited", flush=True)
            continue
        if cmd == "shot":
            print("shot" if shot(words[1]) else "no shot", flush=True)
            continue
        if cmd == "pids":
            print(" ".join(str(p.pid) for p in procs), flush=True)
            continue
        u, p = objects[int(words[1])]
        if cmd == "init":
            r = call(u, p, IFACE, "Initialize", dbus.UInt32(int(words[2])))
        elif cmd == "show":
            r = call(u, p, IFACE, "put_Show", dbus.UInt32(int(words[2]) if len(words) > 2 else 1))
        elif cmd == "tile":
            r = call(u, p, IFACE, "TileWindow")
        elif cmd == "start":
            r = call(u, p, IFACE, "put_StartCapture", words[2], words[3], dbus.UInt32(2), dbus.UInt32(1),
                     dbus.Double(0.0), dbus.Double(0.0), "", sig="ssuudds")
            print("%d %s %s" % (r[0] & 0xFFFFFFFF, r[1], r[2]), flush=True)
            continue
        elif cmd == "stop":
            r = call(u, p, IFACE, "StopCapture")
        elif cmd == "osd":
            r = call(u, p, IFACE, "put_SwitchOSDOption", dbus.Int32(int(words[2])), dbus.Int32(int(words[3])))
        elif cmd == "lock":
            r = call_answering(u, p, IFACE, "LockCapture", words[2], words[3] if len(words) > 3 else None)
        elif cmd == "play":
            r = call(u, p, IFACE, "PlayVideo", dbus.UInt32(int(words[2])), dbus.Int32(int(words[3])))
        elif cmd == "release":
            r = call(u, p, PREFIX + "IUnknown", "Release")
        else:
            r = -1
        if isinstance(r, (list, tuple)):
            r = r[0]
        print("%d" % (int(r) & 0xFFFFFFFF), flush=True)
    codes = []
    for p in procs:
        try:
            codes.append(str(p.wait(timeout=20)))
        except subprocess.TimeoutExpired:
            p.kill()
            codes.append("running")
    print("exits " + " ".join(codes), flush=True)


if __name__ == "__main__":
    main()
