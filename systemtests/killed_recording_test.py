"""A recording whose viewer is killed (SIGKILL) while it runs keeps what was written: its
row says 0 bytes and no length until the viewer starts again, which then gives the row
the size of its file and the length a reader finds in it. The recording is started from
the installed viewer's window (Ctrl+R) on a fresh instance; the rows are read with peldb
and the file with ffprobe."""
import os
import signal
import subprocess
import time

from harness import Display, Instance, check, coloured_share, main, poll


def rows(inst):
    """(content id, status, tuner, duration text, file size, file path) of each recording."""
    return inst.sql("SELECT c.content_id, c.status_flag, c.tuner, c.duration, f.file_size, f.file_uri "
                    "FROM content_data c JOIN file_data f ON f.content_id = c.content_id ORDER BY c.content_id")


def seconds_of(duration):
    """The seconds of a length of time stored as "1899-12-30 hh:mm:ss.mmm" (0 when empty)."""
    if not duration or " " not in duration:
        return 0.0
    h, m, s = duration.split(" ")[1].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def file_seconds(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
    check(r.returncode == 0, "ffprobe cannot read %s: %s" % (path, r.stderr))
    return float(r.stdout.strip())


def open_viewer(display, inst, shot):
    inst.start("pelorin")
    window = display.wait_window("^PELORIN", 90)
    check(poll(lambda: coloured_share(display.screenshot(window, shot)) > 0.2, 30, step=1),
          "the viewer shows no live picture")
    return window


def test():
    with Display() as display, Instance("killed_recording", display) as inst:
        inst.start("QUILLON")
        window = open_viewer(display, inst, "killed_recording_live")
        x, y, w, h = display.geometry(window)
        display.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])
        time.sleep(0.5)
        display.run(["xdotool", "key", "ctrl+r"])
        running = poll(lambda: [r for r in rows(inst) if r[1] == "2"], 15)
        check(running, "Ctrl+R started no recording: %s" % rows(inst))
        content, path = running[0][0], running[0][5]
        time.sleep(8)

        pid = int(display.run(["xdotool", "getwindowpid", str(window)]).stdout.strip() or 0)
        check(pid > 0, "the viewer's window names no process")
        os.kill(pid, signal.SIGKILL)
        check(poll(lambda: not display.windows("^PELORIN"), 20), "the killed viewer's window stayed")
        (row,) = [r for r in rows(inst) if r[0] == content]
        size = os.path.getsize(path)
        length = file_seconds(path)
        check(size > 0 and length > 4, "the killed recording left %d bytes, %.2f s in %s" % (size, length, path))
        # What the killed program left: a row still marked as recording, with nothing measured.
        check(row[1] == "2" and row[4] == "0" and seconds_of(row[3]) == 0,
              "the row after the kill is not the one a killed recording leaves: %s" % row)
        print("killed after %.2f s (%d bytes); the row then: %s" % (length, size, row))

        open_viewer(display, inst, "killed_recording_restarted")
        (row,) = [r for r in rows(inst) if r[0] == content]
        print("after the new start:", row)
        check(row[1] != "2", "the recording is still marked as running: %s" % row)
        check(int(row[4]) == size, "the row's size is %s, the file has %d bytes" % (row[4], size))
        check(abs(seconds_of(row[3]) - length) < 1.0,
              "the row's length is %.2f s, the file lasts %.2f s" % (seconds_of(row[3]), length))


main(test)
