"""The storage folder of a fresh installed instance has room: the installed QUILLON, asked to
show a viewer (quillonctl runtv, as the tray's menu does), checks the storage folders first
and says nothing about their room; the folder's capacity (GiB) fits the drive it is on.
Then the capacity is set larger than the drive and the same request makes QUILLON say that
no drive has the room, which shows that the check ran and is seen in its output."""
import os
import re

from harness import Instance, check, main, poll

STORAGE = r"SOFTWARE\VELMORA\pelorin\1.0\VideoStorage"
SHORT = "保存容量が確保できません"


def capacity(inst):
    gib = inst.dword("HKLM", STORAGE, "00Capacity")
    check(gib is not None, "the install wrote no 00Capacity")
    return gib


def log(inst):
    with open(inst.path("logs", "QUILLON.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def run_tv(inst):
    """Asks QUILLON for a viewer (hidden); the storage check runs before the call answers."""
    out = inst.run("quillonctl", "runtv", "0", check_rc=False)
    check(out.startswith("hr 00000000"), "runtv failed: " + out)


def test():
    with Instance("storage_room") as inst:
        videos = inst.path("videos")
        free = os.statvfs(videos)
        free_bytes = free.f_bavail * free.f_frsize
        gib = capacity(inst)
        print("00Capacity %d GiB, %.1f GiB free" % (gib, free_bytes / 2**30))

        inst.start("QUILLON")
        check(poll(lambda: inst.run("quillonctl", "pid", check_rc=False).startswith("hr 00000000"), 60, step=1),
              "QUILLON did not come up: " + log(inst))
        run_tv(inst)
        check(SHORT not in log(inst), "a fresh instance is short of room:\n" + log(inst))
        check(1 <= gib and gib << 30 <= free_bytes,
              "the install gave the folder %d GiB of room on a drive with %.1f GiB free" % (gib, free_bytes / 2**30))

        # More room than any drive here has: every folder is short, and QUILLON says so.
        inst.run("pelreg", "set", "HKLM", STORAGE, "00Capacity", "dword", str(0x7FFFFFFF))
        run_tv(inst)
        check(poll(lambda: "全てのドライブで" + SHORT in log(inst), 10),
              "QUILLON did not say that the drives are short of room:\n" + log(inst))


main(test)
