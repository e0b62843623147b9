"""A viewer does not outlive the client that started it: the installed QUILLON, asked for a
hidden viewer (quillonctl runtv 0), starts `pelorin -Embedding`; then QUILLON ends as the
end of the user's session ends it (SIGTERM), is killed (SIGKILL), or the session bus that
both use goes away (the instance's own dbus-daemon ends). In each case the viewer process
ends by itself within a bound, and its web engine processes with it; nothing of the
instance runs on."""
import signal

from harness import Instance, check, main, poll, processes

# How long the viewer may take to end once its client or its bus has gone (it closes its
# engines and its window first).
BOUND = 60


def log(inst, name):
    try:
        with open(inst.path("logs", name), encoding="utf-8", errors="replace") as f:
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


def run_case(name, end):
    with Instance("client_gone_" + name) as inst:
        inst.start_bus()
        inst.env["PELORIN_DEBUG"] = "+com,+viewer,+quillon"
        quillon = inst.start("QUILLON")
        check(poll(lambda: inst.run("quillonctl", "pid", check_rc=False).startswith("hr 00000000"), 60, step=1),
              "QUILLON did not come up: " + log(inst, "QUILLON.log"))
        out = inst.run("quillonctl", "runtv", "0", check_rc=False)
        check(out.startswith("hr 00000000"), "runtv failed: " + out)
        viewers = poll(lambda: inst.processes("pelorin", "-Embedding"), 30)
        check(viewers and len(viewers) == 1, "one viewer process expected, found %s" % viewers)
        running = pids_on(inst)
        end(inst, quillon)
        gone = poll(lambda: not inst.processes("pelorin", "-Embedding"), BOUND, step=0.5)
        check(gone, "%s: the viewer %s still runs %d s after its client went:\n%s" %
              (name, inst.processes("pelorin", "-Embedding"), BOUND, log(inst, "QUILLON.log")[-3000:]))
        # The viewer's helpers (its web engine's processes) go with it.
        left = poll(lambda: not [p for p in pids_on(inst) if p in running], 30, step=0.5)
        check(left, "%s: processes of the instance still run: %s" % (name, pids_on(inst)))
        print("%s: viewer %d ended after its client (%d processes of the instance ran)" %
              (name, viewers[0], len(running)))


def test():
    for name, end in CASES:
        run_case(name, end)


main(test)
