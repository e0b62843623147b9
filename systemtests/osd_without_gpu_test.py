"""The live picture under the on-screen display where the display cannot draw with a GPU:
an X server without GLX (no OpenGL at all, as on a remote or virtual desktop), the
hardware overlay ticked so that the display's page lies over the video. The suite installs
on that display, the viewer shows the colour bars of the simulated card and the page draws
the recording panel (Ctrl+R). Then the page's render process is killed by its id, as a
crash ends it: the picture stays, and the page comes back with the panel of the running
recording. The window is captured as shots/osd_without_gpu_*.png."""
import os
import signal
import time

from harness import Display, Instance, check, coloured_share, main, picture, poll

RENDERER = r"SOFTWARE\VELMORA\pelorin\1.0\Setting\Renderer"


def panel_red(png, w):
    """The share of the mark's red in the top right corner of the TV area, where the
    recording panel stands."""
    pw, ph, raw = picture(png)
    x0, y0, bw, bh = w - 210, 45, 200, 45
    red = 0
    for y in range(y0, y0 + bh):
        row = raw[(y * pw + x0) * 3:(y * pw + x0 + bw) * 3]
        red += sum(1 for i in range(0, len(row), 3) if row[i] > 180 and row[i + 1] < 90 and row[i + 2] < 90)
    return red / (bw * bh)


def processes():
    """{pid: (parent pid, argument vector)} of the machine's processes."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        out[int(name)] = (parent, argv)
    return out


def render_processes(inst):
    """The page render processes of the instance's viewer (the viewer's local server)."""
    table = processes()
    folder = os.path.realpath(inst.install)
    viewers = {pid for pid, (_, argv) in table.items()
               if argv and os.path.realpath(argv[0]) == os.path.join(folder, "pelorin") and "-Embedding" in argv}
    check(viewers, "the viewer's server process is not running")
    found, todo = [], list(viewers)
    while todo:
        parent = todo.pop()
        for pid, (ppid, argv) in table.items():
            if ppid == parent:
                todo.append(pid)
                if "--type=renderer" in " ".join(argv):  # a renderer's title is one string
                    found.append(pid)
    return found


def test():
    with Display(server_args=["-extension", "GLX"]) as display, Instance("osd_without_gpu", display) as inst:
        inst.run("pelreg", "set", "HKCU", RENDERER, "use hardware overlay", "dword", "1")
        inst.start("QUILLON")
        inst.start("pelorin")
        window = display.live_viewer("osd_without_gpu_live",
                                     "the viewer shows no live picture on a display without OpenGL")
        x, y, w, h = display.geometry(window)
        display.run(["xdotool", "key", "ctrl+r"])
        check(poll(lambda: panel_red(display.screenshot(window, "osd_without_gpu_panel"), w) > 0.01, 60, step=1),
              "the on-screen display draws no recording panel on a display without OpenGL")

        renderers = render_processes(inst)
        check(renderers, "the viewer runs no page render process")
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        check(poll(lambda: coloured_share(display.screenshot(window, "osd_without_gpu_killed")) > 0.2, 30, step=1),
              "the live picture went when the page's render process ended")
        check(poll(lambda: render_processes(inst) and set(render_processes(inst)).isdisjoint(renderers), 60, step=1),
              "no new page render process after the old one ended")
        check(poll(lambda: panel_red(display.screenshot(window, "osd_without_gpu_back"), w) > 0.01, 60, step=1),
              "the recording panel did not come back with the new page")
        check(coloured_share(display.screenshot(window, "osd_without_gpu_back")) > 0.2,
              "the live picture went when the page came back")
        display.run(["xdotool", "key", "shift+ctrl+r"])


main(test)
