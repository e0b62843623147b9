"""The installed reservation manager started on damaged files of its own: a reservation
table with a line that does not parse between two good ones, and a keyword rules file of
bytes that are no text. QUILLON comes up, serves the good reservations, says in its output
which table lines it passed over and where it kept the table as it was, and says that the
rules file cannot be read; after it ends, the damaged line is still in the kept copy and
the rules file is unchanged. Then a missing schedule.tbl: the keyword table beside it is
read and written back, not emptied."""
import os

from harness import Instance, check, main, poll

# Two reservations as QUILLON writes them (CP932, CR LF): a title, a genre, start, stop.
GOOD = [
    "3747062164\t\x94\xd4\x91\x67A\t\x83\x6a\x83\x85\x81\x5b\x83\x58\t20301228073333\t20301228083333\t0000000\t1\t1\t"
    "0000000000010001\t0\t3\t2",
    "3747062165\t\x94\xd4\x91\x67B\t\x83\x68\x83\x89\x83\x7d\t20301228090333\t20301228093333\t0000000\t1\t1\t"
    "0000000000010001\t0\t3\t2",
]
DAMAGED = "3747062166\t\x94\xd4\x91\x67"
KEYWORD = ("178600100\t\x94\xd4\x91\x67K\t\x83\x6a\x83\x85\x81\x5b\x83\x58\t20301228100000\t20301228110000\t0000000\t"
           "1\t1\t0000000000010001\t0\t1\t1\t0\t00000001ABCDEF01")
RULES = b"[Key01]\r\nTitle=\x81\x7f\xff\xfe\r\nEnable=1\r\n"


def table(lines):
    return ("".join(l + "\r\n" for l in lines)).encode("latin-1")


def log(inst):
    with open(inst.path("logs", "QUILLON.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def run_quillon(inst):
    """Starts QUILLON, waits until it answers, returns its reservation list; then ends it."""
    p = inst.start("QUILLON")
    check(poll(lambda: inst.run("quillonctl", "pid", check_rc=False).startswith("hr 00000000"), 60, step=0.5),
          "QUILLON did not come up: " + log(inst))
    listed = inst.run("quillonctl", "list", check_rc=False)
    inst.run("quillonctl", "quit", check_rc=False)
    check(poll(lambda: p.poll() is not None, 30), "QUILLON did not end")
    return listed


def test():
    with Instance("damaged_reservations") as inst:
        work = inst.path("install", "work")
        os.makedirs(work, exist_ok=True)
        schedule = os.path.join(work, "schedule.tbl")
        rules = os.path.join(work, "searchkey.ini")
        damaged = table([GOOD[0], DAMAGED, GOOD[1]])
        with open(schedule, "wb") as f:
            f.write(damaged)
        with open(rules, "wb") as f:
            f.write(RULES)

        listed = run_quillon(inst)
        print(listed)
        check(listed.startswith("hr 00000000 2"), "the two good reservations are not served: " + listed)
        out = log(inst)
        aside = schedule + ".unread"
        check("予約ファイル %s の 1 行を読めませんでした" % schedule in out, "no word of the passed-over line:\n" + out)
        check(aside in out, "no word of where the table was kept:\n" + out)
        check(rules in out and "読めませんでした" in out, "no word of the unreadable rules file:\n" + out)
        with open(aside, "rb") as f:
            check(f.read() == damaged, "the kept copy is not the table as it was")
        with open(rules, "rb") as f:
            check(f.read() == RULES, "the rules file was written over")

        # No schedule.tbl: the keyword reservations of retrieved.tbl stay.
        os.remove(schedule)
        os.remove(rules)
        retrieved = os.path.join(work, "retrieved.tbl")
        with open(retrieved, "wb") as f:
            f.write(table([KEYWORD]))
        run_quillon(inst)
        with open(retrieved, "rb") as f:
            lines = f.read().split(b"\r\n")
        # Written back from what was read: the rule's quality and the tuner it was given may
        # differ, the reservation (its id, times and programme) is there.
        check(len(lines) == 2 and lines[1] == b"", "retrieved.tbl holds %d lines: %r" % (len(lines) - 1, lines))
        fields = lines[0].split(b"\t")
        want = KEYWORD.encode("latin-1").split(b"\t")
        check(fields[:5] == want[:5] and fields[13] == want[13], "the keyword reservation changed: %r" % lines[0])


if __name__ == "__main__":
    main(test)
