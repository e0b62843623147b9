"""Recordings started from the viewer's window as a person starts them, on a fresh instance:
Ctrl+R records the station on air and Shift+Ctrl+R stops it; the record button's menu
(439) starts a recording with a planned length, which ends it by itself. The instance's
PELORIN.ini sets RecSpanTime=1, so the menu's first length is one minute. Each recording
is checked in the database and with ffprobe; the window is captured as
shots/keyboard_recording_*.png."""
import subprocess
import time

from harness import Display, Instance, check, coloured_share, main, picture, poll

RENDERER = r"SOFTWARE\VELMORA\pelorin\1.0\Setting\Renderer"


def recording_rows(inst):
    return inst.sql("SELECT c.content_id, c.status_flag, f.file_uri FROM content_data c "
                    "JOIN file_data f ON f.content_id = c.content_id ORDER BY c.content_id")


def duration(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
    check(r.returncode == 0, "ffprobe cannot read %s: %s" % (path, r.stderr))
    return float(r.stdout.strip())


def new_recording(inst, known):
    """The content row of a recording that runs and is not one of the known ones."""
    for content, status, path in recording_rows(inst):
        if content not in known and status == "2":
            return content, path
    return None


def status_of(inst, content):
    rows = [r for r in recording_rows(inst) if r[0] == content]
    return rows[0][1] if rows else None


def mark_box(png, w):
    """The top right corner of the TV area, where the recording panel stands: the share of
    its pixels that are the mark's red, and its pixels."""
    pw, ph, raw = picture(png)
    x0, y0, bw, bh = w - 210, 45, 200, 45
    rows = [raw[(y * pw + x0) * 3:(y * pw + x0 + bw) * 3] for y in range(y0, y0 + bh)]
    red = sum(1 for row in rows for i in range(0, len(row), 3)
              if row[i] > 180 and row[i + 1] < 90 and row[i + 2] < 90)
    return red / (bw * bh), b"".join(rows)


def test():
    with Display() as display, Instance("keyboard_recording", display) as inst:
        with open(inst.path("install", "PELORIN.ini"), "ab") as f:
            f.write(b"\r\n[PLAY]\r\nRecSpanTime=1\r\n")
        known = {r[0] for r in recording_rows(inst)}
        # The on-screen display stands on the hardware overlay, which the first configuration
        # leaves off; the person ticks it in the viewer's settings.
        inst.run("pelreg", "set", "HKCU", RENDERER, "use hardware overlay", "dword", "1")
        inst.start("QUILLON")
        inst.start("pelorin")
        window = display.live_viewer("keyboard_recording_live")
        x, y, w, h = display.geometry(window)

        # Ctrl+R records, Shift+Ctrl+R stops.
        display.keys("ctrl+r")
        found = poll(lambda: new_recording(inst, known), 15)
        check(found, "Ctrl+R started no recording: %s" % recording_rows(inst))
        content, path = found
        known.add(content)
        recorded = time.monotonic()
        # The recording panel shows the mark and an elapsed time that goes on. The on-screen
        # display comes with its page, whose first load a loaded machine makes late.
        first = {}

        def marked():
            first["red"], first["box"] = mark_box(display.screenshot(window, "keyboard_recording_mark1"), w)
            return first["red"] > 0.01

        check(poll(marked, 60, step=1), "no recording mark in the window within 60 s (red share %.4f)"
              % first.get("red", 0))
        time.sleep(2)
        red2, box2 = mark_box(display.screenshot(window, "keyboard_recording_mark2"), w)
        check(red2 > 0.01, "the recording mark went (red share %.4f, then %.4f)" % (first["red"], red2))
        check(first["box"] != box2, "the recording panel's elapsed time stands still")
        display.screenshot(window, "keyboard_recording_running")
        display.keys("shift+ctrl+r")
        asked = time.monotonic() - recorded
        check(poll(lambda: status_of(inst, content) not in ("2", None), 15),
              "Shift+Ctrl+R did not stop the recording (status %s)" % status_of(inst, content))
        length = duration(path)
        check(asked - 2 <= length <= asked + 6, "the keyboard recording lasts %.2f s (about %.0f s were asked)"
              % (length, asked))
        print("keyboard recording: %.2f s, %s" % (length, path))

        # The record button's menu: its first length (RecSpanTime minutes) ends the recording.
        time.sleep(2)
        display.click(x + 374, y + h - 14)  # the record button with its menu (439)
        display.screenshot(None, "keyboard_recording_menu")
        display.keys("Down", "Return")
        started = time.monotonic()
        found = poll(lambda: new_recording(inst, known), 15)
        check(found, "the menu's one-minute choice started no recording: %s" % recording_rows(inst))
        content, path = found
        time.sleep(3)
        display.screenshot(window, "keyboard_recording_limited")
        check(poll(lambda: status_of(inst, content) not in ("2", None), 90, step=0.5),
              "the one-minute recording did not end by itself")
        ended = time.monotonic() - started
        length = duration(path)
        check(58 <= length <= 62, "the one-minute recording lasts %.2f s" % length)
        print("one-minute recording: %.2f s in the file, ended %.1f s after the choice" % (length, ended))


main(test)
