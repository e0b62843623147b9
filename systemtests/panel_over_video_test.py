"""The recording panel and the pictures under it, on a fresh instance, as a person records
from the keyboard (Ctrl+R) and then plays the running recording from the video list (Alt+V,
a double click on its row), with and without OpenGL on the display:

- one viewer (the installed view mode): the recording panel ("● 録画" and the elapsed time,
  at the TV area's top right) stays on top of the live picture and of the played one: its
  red mark is in the capture and its time goes on;
- several viewers side by side (Setting\\ViewMode=1): the pictures go through the system's
  video renderer into windows of their own over the TV area, and the on-screen display
  stays inactive. The live picture shows; while the recording runs the TV area shows the
  logo with its "● 録画中" line; the played recording's picture shows in the window.

The window is captured as shots/panel_over_video_*.png."""
import time

from harness import Display, Instance, check, coloured_share, main, picture, poll

SETTING = r"SOFTWARE\VELMORA\pelorin\1.0\Setting"
RENDERER = SETTING + r"\Renderer"


def red_box(png, box):
    """The share of a box's pixels (x, y, w, h; x < 0 counts from the right edge) that are
    the mark's red, and its pixels."""
    pw, ph, raw = picture(png)
    x0, y0, bw, bh = box
    x0 = pw + x0 if x0 < 0 else x0
    rows = [raw[(y * pw + x0) * 3:(y * pw + x0 + bw) * 3] for y in range(y0, y0 + bh)]
    red = sum(1 for row in rows for i in range(0, len(row), 3)
              if row[i] > 180 and row[i + 1] < 90 and row[i + 2] < 90)
    return red / (bw * bh), b"".join(rows)


# The top right corner of the TV area, where the recording panel stands (the card's picture
# has no red there: its band is yellow).
PANEL = (-210, 45, 200, 45)


def running(inst):
    return inst.sql("SELECT COUNT(*) FROM content_data WHERE status_flag = 2")[0][0]


def start_recording(display, inst, name):
    inst.start("QUILLON")
    inst.start("pelorin")
    window = display.live_viewer(name + "_live",
                                 "%s: the viewer shows no live picture" % name)
    display.keys("ctrl+r")
    check(poll(lambda: running(inst) == "1", 15), "%s: Ctrl+R started no recording" % name)
    return window


def play_recording(display, name):
    """Plays the running recording from the video list; the window."""
    display.keys("alt+v")
    time.sleep(3)
    window = display.wait_window("^PELORIN", 10)
    x, y, w, h = display.geometry(window)
    display.screenshot(window, name + "_list")
    display.click(x + int(w * 0.6), y + 112, count=2)
    check(poll(lambda: coloured_share(display.screenshot(window, name + "_playing")) > 0.2, 20, step=1),
          "%s: the recording plays without a picture in the window" % name)
    return window


def stop_recording(display, inst, name):
    display.keys("Escape")
    display.keys("shift+ctrl+r")
    check(poll(lambda: running(inst) == "0", 15), "%s: Shift+Ctrl+R did not stop the recording" % name)


def panel_on_top(display, window, name):
    """The panel's red mark over the picture, and its time going on (two captures 2 s
    apart); the window shows a picture meanwhile."""
    seen = {}

    def marked():
        seen["png"] = display.screenshot(window, name + "_1")
        seen["red"], seen["box"] = red_box(seen["png"], PANEL)
        return seen["red"] > 0.01

    # The on-screen display comes with its page, whose first load a loaded machine makes late.
    check(poll(marked, 60, step=1), "%s: no recording mark over the picture within 60 s (red share %.4f): %s"
          % (name, seen.get("red", 0), seen.get("png")))
    check(coloured_share(seen["png"]) > 0.2, "%s: the window shows no picture under the panel: %s"
          % (name, seen["png"]))
    time.sleep(2)
    png = display.screenshot(window, name + "_2")
    red, box = red_box(png, PANEL)
    check(red > 0.01, "%s: the recording mark went (red share %.4f): %s" % (name, red, png))
    check(box != seen["box"], "%s: the recording panel's elapsed time stands still: %s" % (name, png))
    print("%s: the panel stands over the picture (red share %.3f, then %.3f)" % (name, seen["red"], red))


def one_viewer(display, inst, name):
    # The on-screen display stands on the hardware overlay, which the first configuration
    # leaves off; the person ticks it in the viewer's settings.
    inst.run("pelreg", "set", "HKCU", RENDERER, "use hardware overlay", "dword", "1")
    window = start_recording(display, inst, name)
    panel_on_top(display, window, name + "_live_recording")
    window = play_recording(display, name)
    panel_on_top(display, window, name + "_played")
    stop_recording(display, inst, name)


def several_viewers(display, inst, name):
    inst.run("pelreg", "set", "HKLM", SETTING, "ViewMode", "dword", "1")
    inst.run("pelreg", "set", "HKCU", RENDERER, "use hardware overlay", "dword", "1")
    window = start_recording(display, inst, name)
    # The logo's "● 録画中" line, under the middle of the TV area, where the card's picture
    # has no red; the logo stands in place of the picture.
    x, y, w, h = display.geometry(window)
    logo = (w // 2 - 70, h // 2 + 50, 120, 35)
    seen = {}

    def logo_shown():
        seen["png"] = display.screenshot(window, name + "_logo")
        return red_box(seen["png"], logo)[0] > 0.01 and coloured_share(seen["png"]) < 0.2

    check(poll(logo_shown, 20, step=1), "%s: the TV area shows no recording logo: %s" % (name, seen["png"]))
    play_recording(display, name)
    stop_recording(display, inst, name)


def test():
    for gl in ("glx", "none"):
        for part in (one_viewer, several_viewers):
            name = "panel_over_video_%s_%s" % (gl, part.__name__)
            with Display() as display, Instance(name, display) as inst:
                if gl == "none":
                    inst.env["QT_XCB_GL_INTEGRATION"] = "none"
                part(display, inst, name)
                print("%s looked right" % name)


main(test)
