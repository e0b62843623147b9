"""A viewer does not outlive the client that started it: the installed QUILLON, asked for a
hidden viewer (quillonctl runtv 0), starts `pelorin -Embedding`; then QUILLON ends as the
end of the user's session ends it (SIGTERM), is killed (SIGKILL), or the session bus that
both use goes away (the instance's own dbus-daemon ends). In each case the viewer process
ends by itself within a bound, and its helper processes with it; nothing of the instance
runs on. A viewer whose window is on the screen stays when QUILLON is killed (the user is
using it) and ends when the user closes the window, since nobody can show it again.
Screen capture: shots/client_gone_window.png."""
import signal

from harness import Display, Instance, check, main, poll, processes

# How long the viewer may take to end once its client or its bus has gone (it closes its
# engines and its window first).
BOUND = 60


def log(inst, *parts):
    """A log of the instance (logs/QUILLON.log; run/servers.log: what the servers that COM
    started wrote)."""
    try:
        with open(inst.path(*parts), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def pids_on(inst):
    """Every process running on the instance (its root in their environment)."""
    mark = ("PELORIN_ROOT=" + inst.root).encode()
    return processes(lambda argv, env: mark in env)


def end_quillon(signal_number):
    def end(inst, quillon):
        quillon.send_signal(signal_number)
        quillon.wait(60)
    return end


def end_bus(inst, quillon):
    inst.bus_daemon.terminate()
    inst.bus_daemon.wait(30)


CASES = [
    ("logout", end_quillon(signal.SIGTERM)),
    ("killed", end_quillon(signal.SIGKILL)),
    ("bus_gone", end_bus),
]


def start_viewer(inst, show):
    """Starts QUILLON and has it show a viewer with the show command; (QUILLON's Popen,
    the viewer's pid)."""
    inst.env["PELORIN_DEBUG"] = "+com,+viewer,+quillon"
    quillon = inst.start("QUILLON")
    check(poll(lambda: inst.run("quillonctl", "pid", check_rc=False).startswith("hr 00000000"), 60, step=1),
          "QUILLON did not come up: " + log(inst, "logs", "QUILLON.log"))
    out = inst.run("quillonctl", "runtv", str(show), check_rc=False)
    check(out.startswith("hr 00000000"), "runtv failed: " + out)
    viewers = poll(lambda: inst.processes("pelorin", "-Embedding"), 30)
    check(viewers and len(viewers) == 1, "one viewer process expected, found %s" % viewers)
    return quillon, viewers[0]


def viewer_gone(inst, what):
    gone = poll(lambda: not inst.processes("pelorin", "-Embedding"), BOUND, step=0.5)
    check(gone, "the viewer %s still runs %d s after %s:\n%s" %
          (inst.processes("pelorin", "-Embedding"), BOUND, what, log(inst, "run", "servers.log")[-3000:]))


def run_case(name, end):
    with Instance("client_gone_" + name) as inst:
        inst.start_bus()
        quillon, viewer = start_viewer(inst, 0)
        running = pids_on(inst)
        end(inst, quillon)
        viewer_gone(inst, "its client went (%s)" % name)
        # The viewer's helpers go with it.
        left = poll(lambda: not [p for p in pids_on(inst) if p in running], 30, step=0.5)
        check(left, "%s: processes of the instance still run: %s" % (name, pids_on(inst)))
        print("%s: viewer %d ended after its client (%d processes of the instance ran)" % (name, viewer, len(running)))


def window_case():
    with Display() as display, Instance("client_gone_window", display) as inst:
        quillon, viewer = start_viewer(inst, 1)
        window = display.wait_window("^PELORIN", 120)
        png = display.screenshot(window, "client_gone_window")
        quillon.kill()
        quillon.wait(60)
        # The viewer hears that its client has gone and keeps its window.
        note = "the client let go of the viewer; its window is on the screen and keeps it"
        check(poll(lambda: note in log(inst, "run", "servers.log"), BOUND, step=0.5),
              "the viewer did not see its killed client go:\n" + log(inst, "run", "servers.log")[-3000:])
        check(viewer in inst.processes("pelorin", "-Embedding") and display.windows("^PELORIN"),
              "the viewer with its window on the screen ended with its client")
        display.close_by_caption(window, "client_gone_window_close")
        viewer_gone(inst, "its window was closed with its client gone")
        print("window: viewer %d kept its window after QUILLON was killed and ended when it was closed (%s)" %
              (viewer, png))


def test():
    for name, end in CASES:
        run_case(name, end)
    window_case()


main(test)
