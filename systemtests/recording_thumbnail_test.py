"""A recording made on an installed instance gets its thumbnail, even where the thumbnail
folder is missing (a fresh machine's data folder, or one a user cleaned): a client drives
the installed viewer over the bus (Initialize, StartCapture, five seconds, StopCapture) as
the reservation manager does, and the content row's picture appears, written by the
installed thumbshot."""
import os
import shutil
import subprocess

from harness import Instance, check, main, poll


def test():
    with Instance("recording_thumbnail") as inst:
        shutil.rmtree(inst.path("machine", "data", "VELMORA", "PELORIN"), ignore_errors=True)
        answers = inst.drive_viewers("init 0 0\nstart 0 録画テスト ドラマ::国内ドラマ\nwait 5\nstop 0\nrelease 0\nquit\n")
        # One answer per command: init, start, wait, stop, release, quit.
        check(len(answers) == 6 and answers[0][0] == answers[1][0] == answers[3][0] == "0",
              "the recording failed: %s" % answers)
        rows = inst.sql("SELECT content_id, thumbnail_uri FROM content_data")
        check(len(rows) == 1, "not one content row: %s" % rows)
        content, uri = rows[0]
        picture = uri.replace("\\", "/")
        check(picture.endswith("/VELMORA/PELORIN/Thumbnail/%s.bmp" % content), "thumbnail path " + uri)
        check(poll(lambda: os.path.isfile(picture) and os.path.getsize(picture) > 0, 30),
              "the recording got no thumbnail at " + picture)
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                               picture], capture_output=True, text=True).stdout.strip()
        check(size == "320,240", "the thumbnail is %r, not 320x240" % size)
        print("thumbnail", picture, size)


main(test)
