"""The installed viewer records, plays back, seeks and pauses live television as a person
does it from the keyboard and the mouse, on a fresh instance with a simulated 1500TV:

- Ctrl+R records the station on air; Shift+Ctrl+R stops it after 20 s (the file lasts
  20 s);
- the video list (Alt+V) shows the recording; a double click on its row plays it in the
  window; Space pauses it, Down goes to its head and Tab skips 10 s (SkipOnce=10000 in
  the user's settings): the picture then shown is the file's picture at 10 s as ffmpeg
  decodes it, within 3 pictures (the simulated card's square moves 8 pixels a picture);
- back on live television (Esc stops the playback) Space pauses into time shift: the
  picture stands while the card's clock runs on; after 10 s P (Play; Space pauses only)
  plays on from the picture it stood at, 10 s behind the card.

The window is captured as shots/playback_timeshift_*.png."""
import subprocess
import time

from harness import Display, Instance, check, coloured_share, main, picture, poll

SETTING = r"SOFTWARE\VELMORA\pelorin\1.0\Setting"
FRAME = 1001 / 30000  # seconds a picture of the simulated card
SMALL = (180, 120)  # the size pictures are compared at


def duration(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
    check(r.returncode == 0, "ffprobe cannot read %s: %s" % (path, r.stderr))
    return float(r.stdout.strip())


# The part of the card's picture that is compared: from the yellow bar's left edge to the
# blue bar's right edge (the second to the seventh of eight bars, 90 to 630 of 720 columns)
# over the bars' lines (48 to 432 of 480). The window may cut the picture's sides off;
# this part stays inside it.
BARS = (90, 48, 540, 384)


def video_rect(png):
    """(x, y, w, h) of BARS in a capture of the window: the yellow bar's pixels give its
    left edge and its lines, the blue bar's pixels its right edge."""
    w, h, raw = picture(png)
    yellow_x, yellow_y, blue_x = [], [], []
    for y in range(h):
        row = raw[y * w * 3:(y + 1) * w * 3]
        for x in range(w):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            # The bar's yellow has red and green alike; the band above the bars is orange.
            if r > 140 and g > 140 and b < 80 and abs(r - g) < 24:
                yellow_x.append(x)
                yellow_y.append(y)
            elif b > 140 and r < 60 and g < 60:
                blue_x.append(x)
    check(len(yellow_x) > 100 and len(blue_x) > 100, "no picture of the simulated card in %s" % png)
    x0, y0 = min(yellow_x), min(yellow_y)
    return x0, y0, max(blue_x) + 1 - x0, max(yellow_y) + 1 - y0


def gray(argv_input, crop=None, frames=1):
    """Pictures as SMALL gray bytes, decoded by ffmpeg (a PNG, or the first frames of a
    file, each frame once)."""
    vf = ("crop=%d:%d:%d:%d," % (crop[2], crop[3], crop[0], crop[1]) if crop else "") + "scale=%d:%d" % SMALL
    argv = ["ffmpeg", "-v", "error", "-i", argv_input, "-frames:v", str(frames), "-vf", vf, "-fps_mode", "passthrough",
            "-f", "rawvideo", "-pix_fmt", "gray", "-"]
    raw = subprocess.run(argv, capture_output=True, check=True).stdout
    size = SMALL[0] * SMALL[1]
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def difference(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) / len(a)


def test():
    with Display() as display, Instance("playback_timeshift", display) as inst:
        inst.run("pelreg", "set", "HKCU", SETTING, "SkipOnce", "dword", "10000")
        inst.start("QUILLON")
        inst.start("pelorin")
        window = display.live_viewer("playback_timeshift_live")
        x, y, w, h = display.geometry(window)

        # 20 s recorded from the keyboard.
        display.keys("ctrl+r")
        check(poll(lambda: inst.sql("SELECT COUNT(*) FROM content_data WHERE status_flag = 2")[0][0] == "1", 15),
              "Ctrl+R started no recording")
        started = time.monotonic()
        display.screenshot(window, "playback_timeshift_recording")
        time.sleep(max(0.0, 20 - (time.monotonic() - started)))
        display.keys("shift+ctrl+r")
        check(poll(lambda: inst.sql("SELECT COUNT(*) FROM content_data WHERE status_flag = 2")[0][0] == "0", 15),
              "Shift+Ctrl+R did not stop the recording")
        (path,) = [r[0] for r in inst.sql("SELECT file_uri FROM file_data")]
        length = duration(path)
        check(18 <= length <= 23, "the recording lasts %.2f s (20 s were asked)" % length)

        # Played from the video list, paused, at its head, 10 s on.
        display.keys("alt+v")
        time.sleep(3)
        window = display.wait_window("^PELORIN", 10)
        x, y, w, h = display.geometry(window)
        display.screenshot(window, "playback_timeshift_list")
        display.click(x + int(w * 0.6), y + 112, count=2)
        check(poll(lambda: coloured_share(display.screenshot(window, "playback_timeshift_playing")) > 0.2, 20, step=1),
              "the recording plays without a picture in the window")
        display.keys("space")
        time.sleep(1)
        display.keys("Down")
        time.sleep(1)
        display.keys("Tab")
        time.sleep(2)
        shot = display.screenshot(window, "playback_timeshift_at10s")
        rect = video_rect(shot)
        shown = gray(shot, rect)[0]
        around = 15
        at = int(10 / FRAME)  # the file's picture at 10 s from its first
        candidates = gray(path, BARS, frames=at + around + 1)[at - around:]
        check(len(candidates) == 2 * around + 1, "ffmpeg decodes only %d pictures of %s" % (at + len(candidates) - around, path))
        scores = [difference(shown, c) for c in candidates]
        best = min(range(len(scores)), key=scores.__getitem__)
        print("at 10 s: best match %+d pictures (difference %.1f, at 10 s %.1f)" %
              (best - around, scores[best], scores[around]))
        check(scores[best] < 3, "the picture after the seek is none of the file's around 10 s")
        check(abs(best - around) <= 3, "the picture after the seek is %+d pictures from 10 s" % (best - around))

        # Live television paused into time shift and played on 10 s behind.
        # Esc stops the playback: the window shows the card's running picture again.
        display.keys("Escape")
        window = display.wait_window("^PELORIN", 10)

        def moving():
            shot = display.screenshot(window, "playback_timeshift_live2")
            if coloured_share(shot) <= 0.2:
                return None
            rect = video_rect(shot)
            time.sleep(0.5)
            return rect if difference(gray(shot, rect)[0], gray(display.screenshot(window, "playback_timeshift_live2b"),
                                                                 rect)[0]) > 2 else None

        rect = poll(moving, 20, step=1)
        check(rect, "the viewer did not go back to live television")
        display.keys("space")
        time.sleep(4)  # the live pause plays the new recording's first picture 3 s after Space
        paused = gray(display.screenshot(window, "playback_timeshift_paused"), rect)[0]
        time.sleep(10)
        still = gray(display.screenshot(window, "playback_timeshift_paused10s"), rect)[0]
        check(difference(paused, still) < 2, "the paused picture did not stand (difference %.1f)"
              % difference(paused, still))
        display.keys("p")
        resumed = gray(display.screenshot(window, "playback_timeshift_resumed"), rect)[0]
        time.sleep(1)
        later = gray(display.screenshot(window, "playback_timeshift_resumed1s"), rect)[0]
        check(difference(resumed, later) > 2, "the picture stands after P")
        # Where it stood, not where the card is: 14 s after Space the card's clock shows
        # another ten-second digit, while the picture played on differs from the paused one
        # only by the moments since P. The ten-second digit lies at columns 250 to 290 and lines
        # 220 to 262 of the card's picture.
        scale_x, scale_y = SMALL[0] / BARS[2], SMALL[1] / BARS[3]
        left, right = int((250 - BARS[0]) * scale_x), int((290 - BARS[0]) * scale_x)
        top, bottom = int((220 - BARS[1]) * scale_y), int((262 - BARS[1]) * scale_y)
        digit = lambda img: bytes(img[y * SMALL[0] + x] for y in range(top, bottom) for x in range(left, right))
        check(difference(digit(paused), digit(resumed)) < 8,
              "the picture after P is not the paused one played on (clock difference %.1f)"
              % difference(digit(paused), digit(resumed)))

main(test)
