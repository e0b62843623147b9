"""Closing the viewer ends it: the user starts `pelorin` (QUILLON shows a viewer through
RunTV), closes its window with the × of its caption, and the viewer's process (started by
COM with -Embedding) ends, since QUILLON lets the viewer go when its window closes and
nothing records. Starting `pelorin` again then gives one viewer process with a window, not
a second one beside a windowless leftover. Screen captures: shots/viewer_close_*.png."""
from harness import Display, Failure, Instance, check, coloured_share, main, poll


def viewer_processes(inst):
    """The pids of the instance's viewer servers (`pelorin -Embedding`)."""
    return inst.processes("pelorin", "-Embedding")


def open_viewer(display, inst, name):
    """Starts `pelorin` as a user does; its window once it shows a live picture (a window
    that goes while the viewer comes up is looked for again)."""
    inst.start("pelorin")
    display.wait_window("^PELORIN", 120)
    shot = {}

    def live():
        for window in display.windows("^PELORIN"):
            try:
                shot["png"] = display.screenshot(window, name)
            except Failure:
                continue
            if coloured_share(shot["png"]) > 0.2:
                return window
        return None

    window = poll(live, 60, step=1)
    check(window, "the viewer's window shows no live picture: %s" % shot.get("png"))
    return window


def test():
    with Display() as display, Instance("viewer_close", display) as inst:
        inst.start("QUILLON")
        window = open_viewer(display, inst, "viewer_close_first")
        first = poll(lambda: viewer_processes(inst), 30)
        check(first and len(first) == 1, "one viewer process expected, found %s" % first)

        display.close_by_caption(window, "viewer_close_click")

        ended = poll(lambda: not viewer_processes(inst), 30, step=0.5)
        check(ended, "the viewer's process %s still runs 30 s after its window was closed" % viewer_processes(inst))

        open_viewer(display, inst, "viewer_close_again")
        again = viewer_processes(inst)
        check(len(again) == 1, "one viewer process expected after the restart, found %s" % again)
        check(again[0] not in first, "the restart reused the closed viewer's process %d" % again[0])
        print("closed viewer %d ended; the restart runs one viewer (%d)" % (first[0], again[0]))


main(test)
