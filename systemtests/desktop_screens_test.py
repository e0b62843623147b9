"""The desktop programs' windows on a screen with OpenGL and without it (Qt's GL integration
left to itself, then QT_XCB_GL_INTEGRATION=none), each round on an X server and an instance
of its own: Pelsetup's tuner dialog and every page of its channel wizard (the station page
with its live preview), the viewer in each display mode reached from its keyboard (TV, mini
TV, full screen, video list, programme guide, TV again), and two viewers of the multi-viewer
mode tiled side by side. Every screen capture is kept in shots/desktop_<gl>_<what>.png, and
none may be blank: a live picture is mostly colour bars, every other window has many
colours and no black holes where its widgets failed to paint."""
import re

from harness import Display, Instance, check, coloured_share, main, picture, poll

SETTING = r"SOFTWARE\VELMORA\pelorin\1.0\Setting"


def colours_and_black(png, box=None):
    """(number of distinct colours, share of near-black pixels) of the picture or a box."""
    w, h, raw = picture(png)
    x0, y0, bw, bh = box or (0, 0, w, h)
    seen = set()
    black = total = 0
    for y in range(y0, min(h, y0 + bh), 3):
        for x in range(x0, min(w, x0 + bw), 3):
            i = 3 * (y * w + x)
            px = raw[i:i + 3]
            seen.add(px)
            total += 1
            black += max(px) < 24
    return len(seen), black / total if total else 1.0


def key(display, window, *keys):
    """Types keys into the window once it has the focus (no window manager gives it)."""
    display.run(["xdotool", "windowfocus", "--sync", str(window)])
    r = display.run(["xdotool", "key", "--window", str(window)] + list(keys))
    # A mode change may replace the window under the key's release: that key arrived.
    gone = window not in display.windows(".", visible=False)
    check(r.returncode == 0 or gone, "xdotool key %s into %d failed: %s" % (keys, window, r.stderr))


def check_window(png, what, black_limit=0.1):
    colours, black = colours_and_black(png)
    check(colours > 12, "%s is blank (%d colours): %s" % (what, colours, png))
    check(black < black_limit, "%s has black holes (%.0f%% black): %s" % (what, 100 * black, png))


def check_live(png, what, share=0.2):
    got = coloured_share(png)
    check(got > share, "%s shows no live picture (%.0f%% coloured): %s" % (what, 100 * got, png))


def pelsetup_pages(display, inst, gl):
    pelsetup = inst.start("Pelsetup")
    dialog = display.wait_window("チューナ設定$", 60)
    check_window(display.screenshot(dialog, "desktop_%s_pelsetup_tuners" % gl), "Pelsetup's tuner dialog")
    key(display, dialog, "alt+c")
    wizard = display.wait_window("チャンネル設定 1/", 30)
    shown = []
    while True:
        m = poll(lambda: re.search(r"(\d+)/(\d+)$", display.title(wizard)), 10)
        check(m, "the wizard's title has no page number: %r" % display.title(wizard))
        page, pages = int(m.group(1)), int(m.group(2))
        if page in shown:
            break
        shown.append(page)
        # The page settles (the station page starts its preview).
        poll(lambda: False, 4 if page == 2 else 1.5)
        png = display.screenshot(wizard, "desktop_%s_pelsetup_page%d" % (gl, page))
        if page == 2:
            # The live preview stands in the page's right half; the list and buttons around it.
            w, h, _ = picture(png)
            got = coloured_share(png, (w // 2, 0, w // 2, h // 2))
            check(got > 0.1, "the station page's preview shows no picture (%.0f%%): %s" % (100 * got, png))
            check_window(png, "the wizard's station page", black_limit=0.25)
        else:
            check_window(png, "the wizard's page %d" % page)
        if page == pages:
            break
        key(display, wizard, "alt+n")
        poll(lambda: not display.title(wizard).endswith("%d/%d" % (page, pages)), 20)
    check(shown == list(range(1, pages + 1)), "the wizard showed pages %r of %d" % (shown, pages))
    pelsetup.terminate()
    pelsetup.wait(30)


def viewer_window(display):
    """The viewer's main window: the largest visible window titled PELORIN (a mode change
    may give it a new one)."""
    def largest():
        found = display.windows("^PELORIN")
        sizes = []
        for w in found:
            r = display.run(["xwininfo", "-id", str(w)])
            m = re.search(r"Width:\s+(\d+).*?Height:\s+(\d+)", r.stdout, re.S)
            if m:
                sizes.append((int(m.group(1)) * int(m.group(2)), w))
        return max(sizes)[1] if sizes else None
    window = poll(largest, 90)
    check(window, "no viewer window came up")
    return window


def viewer_modes(display, inst, gl):
    inst.start("QUILLON")
    inst.start("pelorin")
    shot = {}

    def live(name):
        def take():
            shot["png"] = display.screenshot(viewer_window(display), "desktop_%s_viewer_%s" % (gl, name))
            return coloured_share(shot["png"]) > 0.2
        return take

    check(poll(live("tv"), 60, step=1), "the viewer shows no live picture: %s" % shot.get("png"))
    for keys, name, is_live in (("alt+c", "mini", True), ("alt+Return", "fullscreen", True),
                                ("alt+v", "videolist", False), ("alt+e", "guide", False), ("alt+x", "tv_again", True)):
        key(display, viewer_window(display), keys)
        if is_live:
            check(poll(live(name), 20, step=1), "the viewer's %s mode shows no live picture: %s" % (name, shot["png"]))
        else:
            poll(lambda: False, 4)
            png = display.screenshot(viewer_window(display), "desktop_%s_viewer_%s" % (gl, name))
            colours, _ = colours_and_black(png)
            check(colours > 12, "the viewer's %s mode is blank (%d colours): %s" % (name, colours, png))
            # A refusal of the mode comes as a message box; it is answered, and said.
            for box in display.windows("."):
                x, y, w, h = display.geometry(box)
                if 50 < w < 500 and 50 < h < 250 and box != viewer_window(display):
                    display.screenshot(box, "desktop_%s_viewer_%s_box" % (gl, name))
                    print("%s: the %s mode answered with a message box (shots/desktop_%s_viewer_%s_box.png)"
                          % (gl, name, gl, name))
                    key(display, box, "Return")
        print("%s: viewer %s mode shot" % (gl, name))


def tiled_viewers(display, inst, gl):
    inst.run("pelreg", "set", "HKLM", SETTING, "ViewMode", "dword", "1")
    png = "%s/desktop_%s_tiled.png" % (display_shots(), gl)
    answers = inst.drive_viewers("init 0 0\ninit 1 1\nshow 0\nshow 1\ntile 0\ntile 1\nwait 8\nshot %s\n"
                                 "pids\nrelease 0\nrelease 1\nquit\n" % png, count=2)
    check(answers[:6] == [["0"]] * 6, "the viewers did not come up tiled: %r" % answers)
    check(answers[7] == ["shot"], "no screen capture: %r" % answers)
    w, h, _ = picture(png)
    for half in (0, 1):
        box = (half * w // 2, 0, w // 2, h)
        got = coloured_share(png, box)
        # A tile is a tall window with the 4:3 picture across its middle.
        check(got > 0.06, "the %s tile shows no live picture (%.0f%% coloured): %s"
              % ("left" if half == 0 else "right", 100 * got, png))
    inst.run("pelreg", "set", "HKLM", SETTING, "ViewMode", "dword", "0")


def display_shots():
    from harness import SHOTS
    import os
    os.makedirs(SHOTS, exist_ok=True)
    return SHOTS


def test():
    for gl in ("glx", "none"):
        for part in (pelsetup_pages, viewer_modes, tiled_viewers):
            with Display() as display, Instance("desktop_%s_%s" % (gl, part.__name__), display) as inst:
                if gl == "none":
                    inst.env["QT_XCB_GL_INTEGRATION"] = "none"
                part(display, inst, gl)
                print("%s: %s looked right" % (gl, part.__name__))


if __name__ == "__main__":
    main(test)
