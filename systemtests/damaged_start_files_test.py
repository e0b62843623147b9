"""Installed programs started on files of the instance that hold no usable content: a
content database of other bytes, and a simulated cards' configuration of other bytes.
QUILLON comes up, says in its output that the recording marks were not reset and which
file it could not read, and leaves that file as it was; capdev --list fails and names the
configuration file and its line instead of listing no cards."""
import os
import subprocess

from harness import Instance, check, main, poll

GARBAGE_DB = b"this is not a database\n" + bytes(range(256)) * 16
GARBAGE_INI = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR garbage\n"
CARDS = "[Card0]\nModel=1500TV\nChannel1=A\n"


def log(inst):
    with open(inst.path("logs", "QUILLON.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def test():
    with Instance("damaged_start_files", hwsim=CARDS) as inst:
        listed = inst.run("capdev", "--list")
        check("1500TV" in listed, "the good configuration lists no card: " + listed)

        ini = inst.path("hwsim.ini")
        with open(ini, "wb") as f:
            f.write(GARBAGE_INI)
        r = subprocess.run([os.path.join(inst.install, "capdev"), "--list"], env=inst.env, cwd=inst.install,
                           capture_output=True, text=True, timeout=120)
        print(r.stdout + r.stderr)
        check(r.returncode != 0, "capdev --list succeeded on a damaged configuration: " + r.stdout)
        check(ini in r.stderr and "line 1" in r.stderr, "no word of the damaged configuration:\n" + r.stderr)
        with open(ini, "rb") as f:
            check(f.read() == GARBAGE_INI, "the configuration was written over")

        db = inst.path("machine", "data", "pelorin.db")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        os.makedirs(os.path.dirname(db), exist_ok=True)
        with open(db, "wb") as f:
            f.write(GARBAGE_DB)
        p = inst.start("QUILLON")
        check(poll(lambda: inst.run("quillonctl", "pid", check_rc=False).startswith("hr 00000000"), 60, step=0.5),
              "QUILLON did not come up: " + log(inst))
        inst.run("quillonctl", "quit", check_rc=False)
        check(poll(lambda: p.poll() is not None, 30), "QUILLON did not end")
        out = log(inst)
        print(out)
        check("recording marks are not reset" in out and db in out, "no word of the unreadable database:\n" + out)
        with open(db, "rb") as f:
            check(f.read() == GARBAGE_DB, "the database file was written over")


if __name__ == "__main__":
    main(test)
