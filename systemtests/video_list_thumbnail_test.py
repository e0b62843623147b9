"""A recording made from the keyboard has its picture in the video list: on a fresh instance
Ctrl+R records a few seconds of the station on air and Shift+Ctrl+R stops it, then Alt+V
opens the viewer's video list. The recording's row shows the picture the grabber took of
it (the simulated card's colour bars), not the "NO IMAGE" placeholder, without the list
being reopened. The list is captured as shots/video_list_thumbnail.png."""
import os
import time

from harness import Display, Instance, check, coloured_share, main, picture, poll

# The first row's picture cell in the video list, from the window's top left corner.
CELL = (264, 96, 118, 88)
PLACEHOLDER = (0x40, 0x40, 0x40)
# The category tree's pane: the live picture's colour bars fill it until the list covers it.
TREE = (12, 100, 240, 430)


def placeholder_rows(png):
    """Rows of the capture that hold a run of 100 pixels of the placeholder's grey."""
    w, h, raw = picture(png)
    grey = bytes(PLACEHOLDER) * 100
    return sum(1 for y in range(h) if grey in bytes(raw[y * w * 3:(y + 1) * w * 3]))


def test():
    with Display() as display, Instance("video_list_thumbnail", display) as inst:
        inst.start("QUILLON")
        inst.start("pelorin")
        window = display.live_viewer("video_list_thumbnail_live")
        display.keys("ctrl+r")
        check(poll(lambda: inst.sql("SELECT status_flag FROM content_data") == [["2"]], 15),
              "Ctrl+R started no recording: %s" % inst.sql("SELECT content_id, status_flag FROM content_data"))
        time.sleep(5)
        display.keys("shift+ctrl+r")
        check(poll(lambda: inst.sql("SELECT status_flag FROM content_data") not in ([["2"]], []), 15),
              "Shift+Ctrl+R did not stop the recording")
        rows = inst.sql("SELECT content_id, thumbnail_uri FROM content_data")
        display.keys("alt+v")

        shot = lambda: display.screenshot(window, "video_list_thumbnail")
        cell = lambda png: coloured_share(png, CELL)
        # Until the list covers it the live picture is where the row's picture will be: the
        # row is looked at only once the list is there.
        check(poll(lambda: coloured_share(shot(), TREE) < 0.05, 30, step=0.5), "Alt+V opened no video list")
        opened = time.monotonic()
        shown = poll(lambda: cell(shot()) > 0.2, 30, step=1)
        print("the row's picture %s %.1f s after the list opened" % ("came" if shown else "had not come",
                                                                     time.monotonic() - opened))
        png = shot()
        uri = rows[0][1]
        print("content %s, picture %s (%s), coloured share of the cell %.2f" %
              (rows[0][0], uri, "there" if os.path.isfile(uri) else "missing", cell(png)))
        check(os.path.isfile(uri), "the recording got no picture at " + uri)
        check(placeholder_rows(png) == 0, "the video list shows NO IMAGE for the recording (see %s)" % png)
        check(shown, "the video list's row shows no picture of the recording (see %s)" % png)


main(test)
