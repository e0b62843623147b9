"""A reservation on an installed instance records by itself, as the suite's road of a
scheduled recording goes: the installed QUILLON takes a reservation over the bus
(quillonctl, a client of ITaskScheduler) for 15 s starting 5 s ahead, creates a viewer
for the tuner through the viewer's registered class, records, and ends the reservation.
The recording is a content row with its title and one file that ffprobe reads as MPEG
video with sound of about 15 s, and it gets its thumbnail."""
import os
import subprocess

from harness import Instance, check, main, poll

TITLE = "予約テスト"


def test():
    with Instance("scheduled_recording") as inst:
        inst.start("QUILLON")
        check(poll(lambda: inst.run("quillonctl", "list", check_rc=False).startswith("hr 00000000"), 30),
              "QUILLON does not answer over the bus")
        added = inst.run("quillonctl", "add", TITLE, "ドラマ::国内ドラマ", "+5", "+20", "0", "1", "0", "0x00010001", "1", "0")
        check(added.startswith("hr 00000000"), "the reservation was refused: " + added)
        check(os.path.isfile(inst.path("install", "work", "schedule.tbl")), "no reservation table was written")

        def finished():
            rows = inst.sql("SELECT content_title, status_flag FROM content_data")
            listed = inst.run("quillonctl", "list").splitlines()
            return rows if rows and all(r[1] == "0" for r in rows) and len(listed) == 1 else None

        rows = poll(finished, 90, step=1)
        check(rows == [[TITLE, "0"]], "the reservation did not record and end: %s" % rows)
        files = inst.sql("SELECT file_uri FROM file_data")
        check(len(files) == 1, "not one file: %s" % files)
        path = files[0][0]
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type:format=duration",
                                "-of", "default=nw=1:nk=1", path], capture_output=True, text=True).stdout.split()
        check("video" in probe and "audio" in probe, "the recording is not video with sound: %s" % probe)
        duration = float(probe[-1])
        check(12 <= duration <= 18, "the recording lasts %.1f s, not about 15" % duration)
        thumbnail = inst.sql("SELECT thumbnail_uri FROM content_data")[0][0].replace("\\", "/")
        check(poll(lambda: os.path.isfile(thumbnail), 30), "no thumbnail at " + thumbnail)
        print("recorded %s: %.1f s, %s" % (path, duration, probe[:-1]))


main(test)
